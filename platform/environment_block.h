// Portable: no Windows headers here, so that it builds on any host.
#pragma once

#include <concepts>
#include <cstddef>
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
// `upcased` is `block` upper-cased as Windows compares names (UpcaseUnitByUnit), of the
// same length. Keys come from `upcased` and entries from `block`, so every entry that
// survives is copied exactly, including units that are not valid UTF-16.
std::vector<EnvironmentVariable> MergeEnvironment(std::u16string_view block, std::u16string_view upcased);

// The value of the variable whose key is `key` (upper case, not empty), or nothing when it
// is absent.
// A variable set to the empty string is present with an empty value.
std::optional<std::u16string_view> FindVariable(std::span<const EnvironmentVariable> variables,
                                                std::u16string_view key);

// Whether `unit` is one half of a surrogate pair (U+D800 to U+DFFF).
constexpr bool IsSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// Maps a run of units that holds no surrogate to upper case, unit for unit, into `out`
// (room for as many units as the run has); false when it cannot.
template <typename Casing>
concept RunCasing = requires(Casing& casing, std::u16string_view run, char16_t* out) {
    { casing(run, out) } -> std::same_as<bool>;
};

// `text` in upper case as Windows compares environment names: one UTF-16 unit at a time, a
// surrogate unit kept as it is. Windows' own comparison of names (the one behind
// GetEnvironmentVariableW and CompareStringOrdinal with ignoreCase) never folds a surrogate
// pair, so "XQ" followed by U+10428 and "XQ" followed by U+10400 name two variables; a
// casing call handed the pair would map it as one character and merge them, losing one.
// Each run between surrogates goes to `casing` whole, so a block without any takes one call.
// Nothing when `casing` fails.
template <RunCasing Casing>
std::optional<std::u16string> UpcaseUnitByUnit(std::u16string_view text, Casing casing)
{
    std::u16string upcased(text);
    for (std::size_t start = 0; start < text.size();) {
        if (IsSurrogate(text[start])) {
            ++start;
            continue;
        }
        std::size_t end = start + 1;
        while (end < text.size() && !IsSurrogate(text[end]))
            ++end;
        if (!casing(text.substr(start, end - start), upcased.data() + start))
            return std::nullopt;
        start = end;
    }
    return upcased;
}

// The block handed to a child: each entry ended by a zero, then one more zero. When no
// variable is named SYSTEMROOT in any case, "SYSTEMROOT=" and `windowsDirectory` are
// appended: system libraries loaded by the child fail to initialise without the variable,
// and an empty value would point %SystemRoot%\System32 at the current drive, where anyone
// who controls that drive (a USB stick, a share) could plant what the child then loads.
// `windowsDirectory` is used only then, so the caller need read it only when FindVariable
// finds no SYSTEMROOT.
std::u16string MakeEnvironmentBlock(std::span<const EnvironmentVariable> variables,
                                    std::u16string_view windowsDirectory);

}  // namespace ProcessLauncher
