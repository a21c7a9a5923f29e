#include "launch/launch_command.h"

#include <gtest/gtest.h>

namespace {

TEST(LaunchCommand, NamesRundll32AndTheSupportPage)
{
    constexpr launch::LaunchCommand command = launch::MakeLaunchCommand();
    EXPECT_EQ(command.program, "rundll32.exe");
    EXPECT_EQ(command.arguments[0], "url.dll,FileProtocolHandler");
    EXPECT_EQ(command.arguments[1], launch::SupportPageUrl);
    EXPECT_EQ(launch::SupportPageUrl, "https://" SUPPORT_SITE_HOST "/support/remote");
}

struct UrlCase {
    const char* url;
    bool accepted;
};

TEST(LaunchCommand, AcceptsOnlyAPlainHttpsSupportPageUrl)
{
    constexpr UrlCase cases[] = {
        {"https://www.example.com/support/remote", true},
        {"https://support-1.example.org/support/remote", true},
        {"https://localhost/support/remote", true},
        {"https:///support/remote", false},
        {"http://www.example.com/support/remote", false},
        {"https://www.example.com/support/remote/", false},
        {"https://www.example.com:8443/support/remote", false},
        {"https://user@www.example.com/support/remote", false},
        {"https://www.example.com/support/remote?x=1", false},
        {"https://www.example.com/support/remote#top", false},
        {"https://www.example.com/other/support/remote", false},
        {"https://www example.com/support/remote", false},
        {"https://www.exa\"mple.com/support/remote", false},
        {"https://www.exa\\mple.com/support/remote", false},
        {"https://b\xC3\xBC" "cher.example/support/remote", false},
        {"https://.example.com/support/remote", false},
        {"https://-example.com/support/remote", false},
    };
    for (const UrlCase& c : cases)
        EXPECT_EQ(launch::IsSupportPageUrl(c.url), c.accepted) << c.url;
}

TEST(LaunchCommand, PlainArgumentsNeedNoQuoting)
{
    EXPECT_TRUE(launch::IsPlainArgument("url.dll,FileProtocolHandler"));
    for (const char* text : {"", "a b", "a\tb", "a\"b", "a\\b", "a\nb", "caf\xC3\xA9"})
        EXPECT_FALSE(launch::IsPlainArgument(text)) << text;
}

}  // namespace
