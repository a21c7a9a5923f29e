// Portable: no Windows headers here, so that it builds on any host.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ProcessLauncher {

// The directories named by a PATH value: split at each semicolon outside double quotes,
// the quotes removed, and entries left empty skipped. An empty value names none.
std::vector<std::u16string> SplitPathList(std::u16string_view path);

// The extensions tried after a program name, from a PATHEXT value: lower-cased, split at
// semicolons, empty items dropped, a dot put before any item that does not start with one.
// An empty (or unset) value gives .com, .exe, .bat, .cmd.
std::vector<std::u16string> ExtensionList(std::u16string_view pathext);

// True for a path that does not depend on the current directory or the current drive:
// a drive letter followed by a separator ("C:\x"), or two leading separators ("\\server\share",
// "\\?\C:\x"). "C:x", "\x" and "x" are relative.
bool IsAbsolutePath(std::u16string_view path);

// `name` inside `directory`. No separator is added after one that ends the directory, nor
// after a bare drive ("C:"), where it would turn a drive-relative path into an absolute one.
std::u16string JoinPath(std::u16string_view directory, std::u16string_view name);

// What is at a path, symbolic links followed to what they lead to: a dangling link, or one
// that cannot be followed, leads to nothing.
enum class PathKind { Nothing, Directory, File };

// Which file a path leads to. Two names of one file (hard links, a directory reached by two
// routes, a link and its target) have the same identity; a file index is unique only within
// its volume.
struct FileIdentity {
    std::uint32_t volume;
    std::uint64_t index;
    bool operator==(const FileIdentity&) const = default;
};

// The values of the environment that the search reads. An unset PATH or PATHEXT reads as empty.
struct SearchEnvironment {
    std::u16string_view path;               // PATH
    std::u16string_view pathext;            // PATHEXT
    bool noDefaultCurrentDirectory = false; // NoDefaultCurrentDirectoryInExePath is present, with any value
};

// The two questions the search asks of the file system, each about one path.
template <typename Probe>
concept PathKindProbe = requires(Probe& probe, const std::u16string& path) {
    { probe(path) } -> std::same_as<PathKind>;
};
template <typename Probe>
concept FileIdentityProbe = requires(Probe& probe, const std::u16string& path) {
    { probe(path) } -> std::same_as<std::optional<FileIdentity>>;
};

// A directory the search looks in, and whether a match there may be started by its own path:
// only one reached through a PATH entry that is absolute.
struct SearchDirectory {
    std::u16string path;
    bool fromPath;
};

// The directories of steps 1 and 2 below, in the order they are searched.
std::vector<SearchDirectory> SearchDirectories(const SearchEnvironment& environment);

// Resolves a bare program name to the file to start, or nothing. Search order:
//  1. The current directory, as ".", unless NoDefaultCurrentDirectoryInExePath is present
//     (with any value, also empty).
//  2. Each PATH entry in turn: split at semicolons outside double quotes, the quotes
//     removed, empty entries skipped.
//  In each directory the name is tried as given, then with each PATHEXT extension appended
//  (ExtensionList), and the first path there that leads to a file (links followed; a
//  directory does not count) is that directory's match.
//  3. A match through an absolute PATH entry is the result.
//  4. A match in the current directory or through a relative PATH entry is never started by
//     that path, since whoever controls those directories could plant any program there. It
//     becomes the reference, and each further match must be the very same file (the same
//     identity): a different file, or either of the two that cannot be examined, fails the
//     search at once; the same file through an absolute entry is the result; the same file
//     through another relative entry goes on.
//  5. Running out of entries fails the search.
//
// Where this departs from what CreateProcess does with a bare name by itself, and why:
//  - CreateProcess looks first in the folder the calling program was loaded from. This search
//    never does: a launcher that was downloaded sits among whatever else was downloaded, a
//    planted rundll32.exe included.
//  - CreateProcess also looks in the system and Windows directories before PATH; here only
//    PATH names them, so the environment decides where the system's copy is.
//  - CreateProcess starts whatever it meets first, the current directory's copy included.
//    Here a match in the current directory or behind a relative entry is only a reference,
//    which an absolute entry must lead back to (step 4).
//  - CreateProcess appends only ".exe", and only to a name without an extension; here the
//    name is tried as given and then with every PATHEXT extension.
//
// `kindOf` says what is at a path; `identityOf` which file it is, or nothing when it cannot
// be examined. Each is asked only about the paths this search builds.
template <PathKindProbe KindOf, FileIdentityProbe IdentityOf>
std::optional<std::u16string> FindProgram(std::u16string_view name, const SearchEnvironment& environment,
                                          KindOf kindOf, IdentityOf identityOf)
{
    const std::vector<std::u16string> extensions = ExtensionList(environment.pathext);
    std::optional<FileIdentity> reference;
    for (const SearchDirectory& directory : SearchDirectories(environment)) {
        std::u16string match = JoinPath(directory.path, name);
        const std::size_t stem = match.size();
        bool found = kindOf(match) == PathKind::File;
        for (std::size_t i = 0; !found && i < extensions.size(); ++i) {
            match.resize(stem);
            match += extensions[i];
            found = kindOf(match) == PathKind::File;
        }
        if (!found)
            continue;
        const bool trusted = directory.fromPath && IsAbsolutePath(match);
        if (!reference) {
            if (trusted)
                return match;
            // No later match could be shown to be this file if it cannot be examined.
            reference = identityOf(match);
            if (!reference)
                return std::nullopt;
            continue;
        }
        if (identityOf(match) != reference)
            return std::nullopt;
        if (trusted)
            return match;
    }
    return std::nullopt;
}

}  // namespace ProcessLauncher
