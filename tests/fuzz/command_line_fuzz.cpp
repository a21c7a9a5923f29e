// The command-line writer against a model of how CommandLineToArgvW reads a command line:
// any argument vector written and read back must come back element for element.
//
// Input: the arguments after the program name, separated by zero bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The documented parsing rules. The program name runs to the first blank (it holds no
// quote here). After it, blanks separate arguments outside quotes; 2n backslashes before a
// quote give n backslashes and the quote opens or closes quoting, 2n+1 give n backslashes
// and a literal quote; inside quotes, "" gives a literal quote and quoting goes on;
// backslashes before anything else are literal.
std::vector<std::string> ParseLikeWindows(std::string_view line)
{
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < line.size() && !IsBlank(line[i]))
        ++i;
    arguments.emplace_back(line.substr(0, i));
    while (true) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i == line.size())
            return arguments;
        std::string argument;
        bool quoted = false;
        while (i < line.size() && (quoted || !IsBlank(line[i]))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                    ++i;
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    argument += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument.append(backslashes, '\\');
                if (i < line.size() && (quoted || !IsBlank(line[i])))
                    argument += line[i++];
            }
        }
        arguments.push_back(std::move(argument));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> vector{"prog"};
    for (std::size_t start = 0; start <= input.size();) {
        std::size_t end = input.find('\0', start);
        if (end == std::string_view::npos)
            end = input.size();
        vector.push_back(input.substr(start, end - start));
        start = end + 1;
    }

    const std::string line = ProcessLauncher::WriteCommandLine(vector);
    const std::vector<std::string> parsed = ParseLikeWindows(line);
    if (parsed.size() != vector.size())
        std::abort();
    for (std::size_t i = 0; i < vector.size(); ++i) {
        if (parsed[i] != vector[i])
            std::abort();
    }
    return 0;
}
