/*
 * Pins down the fixed command that opens the support page and the checks that keep its parts
 * simple. MakeLaunchCommand is compared with literal text and the build's host and path macros,
 * while IsSupportPageUrl, IsPagePath and IsPlainArgument are tried on accepted and refused input.
 * Those checks are given their own sample text, so most cases hold whatever host and path the
 * build sets.
 */
#include "launch/launch_command.h"

#include <gtest/gtest.h>

namespace {

TEST(LaunchCommand, NamesRundll32AndTheSupportPage)
{
    // Being constexpr, this also requires that the command can be built at compile time.
    constexpr launch::LaunchCommand command = launch::MakeLaunchCommand();
    EXPECT_EQ(command.program, "rundll32.exe");
    EXPECT_EQ(command.arguments[0], "url.dll,FileProtocolHandler");
    EXPECT_EQ(command.arguments[1], launch::SupportPageUrl);
    EXPECT_EQ(launch::SupportPageUrl, "https://" SUPPORT_SITE_HOST SUPPORT_PAGE_PATH);
}

struct UrlCase {
    const char* url;
    bool accepted;
};

// The URL's rules for any path, shown with one that is not the build's.
TEST(LaunchCommand, AcceptsOnlyAPlainHttpsSupportPageUrl)
{
    constexpr std::string_view path = "/help/desk";
    // The path must follow the host at once and end the URL, so a port, a query or a trailing
    // slash is refused. The literal with \xBC is split in two because a hex escape would otherwise
    // swallow the "c" of "cher" as another digit.
    constexpr UrlCase cases[] = {
        {"https://www.example.com/help/desk", true},
        {"https://support-1.example.org/help/desk", true},
        {"https://localhost/help/desk", true},
        {"https:///help/desk", false},
        {"http://www.example.com/help/desk", false},
        {"https://www.example.com/help/desk/", false},
        {"https://www.example.com/help/other", false},
        {"https://www.example.com:8443/help/desk", false},
        {"https://user@www.example.com/help/desk", false},
        {"https://www.example.com/help/desk?x=1", false},
        {"https://www.example.com/help/desk#top", false},
        {"https://www.example.com/other/help/desk", false},
        {"https://www example.com/help/desk", false},
        {"https://www.exa\"mple.com/help/desk", false},
        {"https://www.exa\\mple.com/help/desk", false},
        {"https://b\xC3\xBC" "cher.example/help/desk", false},
        {"https://.example.com/help/desk", false},
        {"https://-example.com/help/desk", false},
    };
    for (const UrlCase& c : cases)
        EXPECT_EQ(launch::IsSupportPageUrl(c.url, path), c.accepted) << c.url;
}

TEST(LaunchCommand, AcceptsOnlyPlainPathSegments)
{
    // Each segment needs at least one character, which rules out "/", a doubled slash and a
    // trailing one.
    for (const char* path : {"/a", "/help/desk", "/Support-2_x.y~z/remote"})
        EXPECT_TRUE(launch::IsPagePath(path)) << path;
    for (const char* path : {"", "/", "help", "/help/", "//help", "/help//desk", "/help desk", "/help?x=1",
                             "/help#top", "/help%20desk", "/help\\desk", "/caf\xC3\xA9"})
        EXPECT_FALSE(launch::IsPagePath(path)) << path;
}

TEST(LaunchCommand, PlainArgumentsNeedNoQuoting)
{
    EXPECT_TRUE(launch::IsPlainArgument("url.dll,FileProtocolHandler"));
    // The backslash is refused here although AppendArgument can write some backslashes without
    // quotes; this check is stricter than the quoting rules.
    for (const char* text : {"", "a b", "a\tb", "a\"b", "a\\b", "a\nb", "caf\xC3\xA9"})
        EXPECT_FALSE(launch::IsPlainArgument(text)) << text;
}

}  // namespace
