// The command-line writer checked against the parser that Windows programs use: every
// argument vector must come back from CommandLineToArgvW with the same count and elements.

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "launch/launch_command.h"
#include "platform/command_line.h"

namespace {

// Converts UTF-8 to UTF-16 for both sides of each comparison. Empty text gives an empty string,
// and so does malformed UTF-8, because MB_ERR_INVALID_CHARS makes the conversion return 0.
std::wstring Utf16(std::string_view text)
{
    // One unit per byte is always enough: one to three bytes become one unit, and four bytes
    // become two. The returned count then trims the rest, so the four bytes F0 9F 98 80 leave a
    // string of length 2.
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
    // The pointers and the strings they name share one block, so the copies above must be made
    // before this single release.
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
        // Stops the test on a wrong count, since the loop below indexes parsed by the positions of
        // vector.
        ASSERT_EQ(parsed.size(), vector.size()) << "command line: " << line;
        for (std::size_t i = 0; i < vector.size(); ++i)
            EXPECT_EQ(parsed[i], Utf16(vector[i])) << "element " << i << " of command line: " << line;
    }
}

// Pieces that the writer must escape or keep, in UTF-8: quotes, backslash runs, spaces,
// tabs, and text outside ASCII of one to four bytes.
const std::string_view kPieces[] = {
    "\"", "\\", "\\\\", "\\\\\\", " ", "  ", "\t", "a", "bc", "=", ",", "/", "\xC3\xA9", "\xE2\x82\xAC",
    "\xF0\x9F\x98\x80", "\xE4\xB8\xAD",
};

// Program names as Windows parses them: no quote, no trailing backslash.
const std::string_view kProgramNames[] = {"prog", "rundll32.exe", "C:\\Windows\\system32\\rundll32.exe",
                                          "C:\\Program Files\\App\\app.exe", "\xC3\xA9t\xC3\xA9.exe"};

// The generator is taken by reference, so each call continues one sequence. Changing the tables,
// or the number or order of the draws, changes what a given seed replays.
std::vector<std::string> RandomVector(std::mt19937& random)
{
    std::vector<std::string> vector{std::string(kProgramNames[random() % std::size(kProgramNames)])};
    // One to six arguments follow the program name, so a vector has two to seven elements.
    const std::size_t count = 1 + random() % 6;
    for (std::size_t i = 0; i < count; ++i) {
        std::string argument;
        const std::size_t pieces = random() % 9;  // 0 gives an empty argument
        for (std::size_t j = 0; j < pieces; ++j)
            argument += kPieces[random() % std::size(kPieces)];
        vector.push_back(std::move(argument));
    }
    return vector;
}

// ROUNDTRIP_SEED replays a failure; the seed in use is printed with every failure.
TEST(CommandLineRoundTrip, TenThousandRandomVectors)
{
    const char* seedText = std::getenv("ROUNDTRIP_SEED");
    // Without the variable the seed is fixed, so runs repeat the same vectors. Text that is not a
    // number reads as seed 0, not as the default.
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 20261215u;
    std::mt19937 random(seed);
    int failures = 0;
    // Ends early after five failures, which keeps the output of a broken writer short.
    for (int n = 0; n < 10000 && failures < 5; ++n) {
        const std::vector<std::string> vector = RandomVector(random);
        // The views borrow the strings in vector, which must stay alive and unchanged while they
        // are in use.
        const std::vector<std::string_view> views(vector.begin(), vector.end());
        const std::string line = ProcessLauncher::WriteCommandLine(views);
        const std::vector<std::wstring> parsed = ParseWithWindows(line);
        std::vector<std::wstring> expected;
        for (const std::string& element : vector)
            expected.push_back(Utf16(element));
        // Compares count and elements together, so equal counts in the message mean that an
        // element's text differs.
        if (parsed != expected) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << ", vector " << n << ": " << expected.size() << " elements became "
                          << parsed.size() << " in command line: " << line;
        }
    }
}

}  // namespace
