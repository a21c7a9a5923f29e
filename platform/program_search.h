#pragma once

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

}  // namespace ProcessLauncher
