// The command-line writer checked against the parser that Windows programs use: every
// argument vector must come back from CommandLineToArgvW with the same count and elements.

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "launch/launch_command.h"
#include "platform/command_line.h"

namespace {

std::wstring Utf16(std::string_view text)
{
    std::wstring wide(text.size(), L'\0');
    wide.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                                             static_cast<int>(text.size()), wide.data(),
                                                             static_cast<int>(wide.size()))));
    return wide;
}

std::vector<std::wstring> ParseWithWindows(const std::string& commandLine)
{
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(Utf16(commandLine).c_str(), &count);
    std::vector<std::wstring> arguments(argv, argv + count);
    LocalFree(argv);
    return arguments;
}

const std::vector<std::vector<std::string_view>> kVectors = {
    {"prog", ""},
    {"prog", "", "", ""},
    {"prog", " ", "\t", "  two  spaces  "},
    {"prog", "\"", "\"\"", "\"quoted\"", "a\"b\"c"},
    {"prog", "\\", "\\\\", "a\\", "a\\\\", "\\\\server\\share\\"},
    {"prog", "a b\\", "a b\\\\", "C:\\Program Files\\", "C:\\Program Files\\\\\\"},
    {"prog", "\\\"", "\\\\\"", "a\\\\\\\"b c", "x \\\"y\\\" z"},
    {"prog", "tab\tand \"quote\" and \\\\\" mixed\\"},
    {"prog", "caf\xC3\xA9", "\xE2\x82\xAC \xE2\x82\xAC", "\xF0\x9F\x98\x80\"\\", "\xD0\xBF\xD1\x80\xD0\xB8 \\"},
    {"C:\\Program Files\\App\\app.exe", "--flag=\"x y\"", "/c", "echo \"hi\" & exit"},
    {"rundll32.exe", "url.dll,FileProtocolHandler", launch::SupportPageUrl},
};

TEST(CommandLineRoundTrip, WindowsParsesBackEveryArgument)
{
    for (const std::vector<std::string_view>& vector : kVectors) {
        const std::string line = ProcessLauncher::WriteCommandLine(vector);
        const std::vector<std::wstring> parsed = ParseWithWindows(line);
        ASSERT_EQ(parsed.size(), vector.size()) << "command line: " << line;
        for (std::size_t i = 0; i < vector.size(); ++i)
            EXPECT_EQ(parsed[i], Utf16(vector[i])) << "element " << i << " of command line: " << line;
    }
}

}  // namespace
