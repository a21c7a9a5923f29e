/*
 * Checks how arguments are put together into one Windows command line. AppendArgument is tried by
 * itself on a table of arguments and expected text, then WriteCommandLine on whole lists, ending
 * with the command that MakeLaunchCommand builds. Results are compared as text, so a change in
 * quoting style fails here even if it would still parse back.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include "launch/launch_command.h"

namespace {

struct WrittenArgument {
    const char* argument;
    const char* written;
};

// Each argument and what CommandLineToArgvW must see for it to come back unchanged.
constexpr WrittenArgument kArguments[] = {
    {"plain", "plain"},
    {"", R"("")"},
    {"two words", R"("two words")"},
    {"tab\there", "\"tab\there\""},
    {R"(say "hi")", R"("say \"hi\"")"},
    {R"(a"b)", R"(a\"b)"},
    {R"(")", R"(\")"},
    {R"(C:\dir\file)", R"(C:\dir\file)"},
    {R"(trailing\)", R"(trailing\)"},
    {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
    {R"(C:\two words\\)", R"("C:\two words\\\\")"},
    {R"(a\"b)", R"(a\\\"b)"},
    {R"(a\\"b)", R"(a\\\\\"b)"},
    {R"(x y\"z)", R"("x y\\\"z")"},
    {R"(\\server\share)", R"(\\server\share)"},
    {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
    {"url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
};

TEST(CommandLine, WritesEachArgumentSoItParsesBack)
{
    for (const WrittenArgument& c : kArguments) {
        std::string line;
        ProcessLauncher::AppendArgument(line, c.argument);
        EXPECT_EQ(line, c.written) << "argument: " << c.argument;
    }
}

TEST(CommandLine, JoinsArgumentsWithSingleSpaces)
{
    // The empty argument must be written as "", or the reader would count three arguments instead
    // of four.
    const std::string_view arguments[] = {"prog", "", "a b", "c"};
    EXPECT_EQ(ProcessLauncher::WriteCommandLine(arguments), R"(prog "" "a b" c)");
    EXPECT_EQ(ProcessLauncher::WriteCommandLine({}), "");
}

TEST(CommandLine, LaunchCommandIsThreeBareWords)
{
    constexpr launch::LaunchCommand command = launch::MakeLaunchCommand();
    const std::string_view argv[] = {command.program, command.arguments[0], command.arguments[1]};
    EXPECT_EQ(ProcessLauncher::WriteCommandLine(argv),
              "rundll32.exe url.dll,FileProtocolHandler https://" SUPPORT_SITE_HOST SUPPORT_PAGE_PATH);
}

}  // namespace
