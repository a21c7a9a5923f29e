// Portable: no Windows headers here, so that it builds on any host.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ProcessLauncher {

// One variable of an environment, as views into the block it was read from.
struct EnvironmentVariable {
    std::u16string_view entry;  // "Name=value", unit for unit as read
    std::u16string_view key;    // the name in upper case: what names are compared by; empty
                                // for an entry that is not a variable (see MergeEnvironment)
};

// The name of an entry: up to the first "=" after its first character, so that the
// per-drive entries "=C:=C:\dir" and "=D:=D:\" have the names "=C:" and "=D:". An entry
// without such a "=" is all name.
std::u16string_view VariableName(std::u16string_view entry);

// The entries of `block` (each ended by a zero, the block ended by an empty entry or by
// its end) with the variables whose names are equal ignoring case merged: of such
// duplicates the last keeps its place and its value, the earlier ones are dropped, and the
// order is otherwise kept.
//
// An entry without a "=" after its first character names no variable: Windows never finds
// it by name. It is kept where it stands, is never merged, and never displaces a variable,
// so "PATH=C:\x" followed by a stray "PATH" still leaves PATH set.
//
// `upcased` is `block` with every unit mapped to upper case as Windows compares names, of
// the same length. Keys come from `upcased` and entries from `block`, so every entry that
// survives is copied exactly, including units that are not valid UTF-16.
std::vector<EnvironmentVariable> MergeEnvironment(std::u16string_view block, std::u16string_view upcased);

// The value of the variable whose key is `key` (upper case, not empty), or nothing when it
// is absent.
// A variable set to the empty string is present with an empty value.
std::optional<std::u16string_view> FindVariable(std::span<const EnvironmentVariable> variables,
                                                std::u16string_view key);

// The block handed to a child: each entry ended by a zero, then one more zero. When no
// variable is named SYSTEMROOT in any case, "SYSTEMROOT=" is appended, because system
// libraries loaded by the child fail to initialise without it.
std::u16string MakeEnvironmentBlock(std::span<const EnvironmentVariable> variables);

}  // namespace ProcessLauncher
