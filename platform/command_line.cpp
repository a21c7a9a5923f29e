// Portable: no Windows headers here, so that it builds on any host.
#include "platform/command_line.h"

namespace ProcessLauncher {

void AppendArgument(std::string& line, std::string_view argument)
{
    if (argument.empty()) {
        line += "\"\"";
        return;
    }
    if (argument.find_first_of(" \t\"\\") == std::string_view::npos) {
        line += argument;
        return;
    }

    const bool quoted = argument.find_first_of(" \t") != std::string_view::npos;
    if (quoted)
        line += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            line.append(2 * backslashes + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(quoted ? 2 * backslashes : backslashes, '\\');
    if (quoted)
        line += '"';
}

std::string WriteCommandLine(std::span<const std::string_view> arguments)
{
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            line += ' ';
        AppendArgument(line, arguments[i]);
    }
    return line;
}

}  // namespace ProcessLauncher
