// Portable: no Windows headers here, so that it builds on any host.
#include "platform/program_search.h"

namespace ProcessLauncher {
namespace {

bool IsSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

bool IsDriveLetter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Only A to Z change, whatever the locale; every other unit passes through as it is.
char16_t ToLowerAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

}  // namespace

std::vector<std::u16string> SplitPathList(std::u16string_view path)
{
    std::vector<std::u16string> entries;
    std::u16string entry;
    bool inQuotes = false;
    for (char16_t c : path) {
        if (c == u'"') {
            // A quote flips the state and is not stored, so a"b;c"d gives the single entry ab;cd.
            // A quote left open makes every later semicolon part of the entry.
            inQuotes = !inQuotes;
        } else if (c == u';' && !inQuotes) {
            if (!entry.empty())
                entries.push_back(std::move(entry));
            // A moved-from string has unspecified contents, so it must be cleared before it
            // collects the next entry.
            entry.clear();
        } else {
            entry += c;
        }
    }
    if (!entry.empty())
        entries.push_back(std::move(entry));
    return entries;
}

std::vector<std::u16string> ExtensionList(std::u16string_view pathext)
{
    // Only a wholly empty value gets the defaults; ";" yields an empty list, and FindProgram then
    // tries just the name as given.
    if (pathext.empty())
        return {u".com", u".exe", u".bat", u".cmd"};

    std::vector<std::u16string> extensions;
    std::size_t start = 0;
    // With ".exe;" start reaches 5, the size, where substr is still valid and gives an empty item;
    // start then becomes 6 and the loop ends.
    while (start <= pathext.size()) {
        std::size_t end = pathext.find(u';', start);
        if (end == std::u16string_view::npos)
            end = pathext.size();
        std::u16string_view item = pathext.substr(start, end - start);
        if (!item.empty()) {
            std::u16string extension;
            if (item.front() != u'.')
                extension += u'.';
            for (char16_t c : item)
                extension += ToLowerAscii(c);
            extensions.push_back(std::move(extension));
        }
        start = end + 1;
    }
    return extensions;
}

bool IsAbsolutePath(std::u16string_view path)
{
    if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == u':' && IsSeparator(path[2]))
        return true;
    return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

std::u16string JoinPath(std::u16string_view directory, std::u16string_view name)
{
    std::u16string path(directory);
    // "C:" with "x" must stay "C:x"; an empty directory likewise gets no separator, which would
    // root the name.
    const bool bareDrive = directory.size() == 2 && IsDriveLetter(directory[0]) && directory[1] == u':';
    if (!directory.empty() && !IsSeparator(directory.back()) && !bareDrive)
        path += u'\\';
    path += name;
    return path;
}

std::vector<SearchDirectory> SearchDirectories(const SearchEnvironment& environment)
{
    std::vector<SearchDirectory> directories;
    if (!environment.noDefaultCurrentDirectory)
        directories.push_back({u".", false});
    // The flag records only that the entry came from PATH; FindProgram tests separately whether
    // the joined path is absolute.
    for (std::u16string& entry : SplitPathList(environment.path))
        directories.push_back({std::move(entry), true});
    return directories;
}

}  // namespace ProcessLauncher
