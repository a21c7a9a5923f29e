#pragma once

#include <array>
#include <string_view>

#include "support_site.h"

namespace launch {

// The page's path and the organisation's remote-support page, both from the build's settings.
inline constexpr std::string_view SupportPagePath = SUPPORT_PAGE_PATH;
inline constexpr std::string_view SupportPageUrl = "https://" SUPPORT_SITE_HOST SUPPORT_PAGE_PATH;

// What the launcher starts: the program, found by name along PATH, and its arguments.
struct LaunchCommand {
    std::string_view program;
    std::array<std::string_view, 2> arguments;
};

constexpr LaunchCommand MakeLaunchCommand()
{
    return {"rundll32.exe", {"url.dll,FileProtocolHandler", SupportPageUrl}};
}

// True when `text` reaches the child exactly as written on its command line: not empty,
// printable ASCII, and free of the characters that the command-line convention treats
// specially (space, tab, double quote, backslash).
constexpr bool IsPlainArgument(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (c <= ' ' || c > '~' || c == '"' || c == '\\')
            return false;
    }
    return true;
}

// True for "https://" + a host name (letters, digits, hyphens, dots) + `path`: no user, port,
// query, fragment or trailing slash.
constexpr bool IsSupportPageUrl(std::string_view url, std::string_view path = SupportPagePath)
{
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size() + path.size() || !url.starts_with(scheme) || !url.ends_with(path))
        return false;
    const std::string_view host = url.substr(scheme.size(), url.size() - scheme.size() - path.size());
    if (host.front() == '.' || host.back() == '.' || host.front() == '-' || host.back() == '-')
        return false;
    for (char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '.';
        if (!allowed)
            return false;
    }
    return true;
}

// True for segments of letters, digits and - . _ ~, each after a single slash, as the build's
// setting must be.
constexpr bool IsPagePath(std::string_view path)
{
    if (path.size() < 2 || path.front() != '/' || path.back() == '/')
        return false;
    char previous = '\0';
    for (char c : path) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (!allowed || (c == '/' && previous == '/'))
            return false;
        previous = c;
    }
    return true;
}

static_assert(IsPagePath(SupportPagePath), "SUPPORT_PAGE_PATH must be plain path segments");
static_assert(SupportPageUrl.ends_with(SupportPagePath),
              "the launcher opens another page than the build's SUPPORT_PAGE_PATH names: write the URL from it");
static_assert(!SupportPageUrl.ends_with(SupportPagePath) || IsSupportPageUrl(SupportPageUrl),
              "SUPPORT_SITE_HOST must be a plain host name");
static_assert(IsPlainArgument(MakeLaunchCommand().program) && IsPlainArgument(MakeLaunchCommand().arguments[0]) &&
                  IsPlainArgument(MakeLaunchCommand().arguments[1]),
              "the launch command must reach the child without any quoting");

}  // namespace launch
