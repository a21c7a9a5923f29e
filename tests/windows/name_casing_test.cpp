// The launcher's notion of "the same variable name" against Windows' own, over every UTF-16
// unit and a set of surrogate pairs. The launcher upper-cases names with UpcaseNames and
// merges names whose upper-case forms are equal; Windows compares names with its own table
// (CompareStringOrdinal with ignoreCase, and GetEnvironmentVariableW). Which table Windows
// uses for ordinary characters is documented nowhere, so each system this runs on settles it:
// the sweep prints what it found, and fails on any unit where the two disagree.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_launcher.h"

namespace {

std::string Hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "U+%04X", value);
    return text;
}

int CompareIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE);
}

// Whether a variable set under `setName` is found under `getName`; the variable is removed.
bool FoundUnderOtherName(const std::wstring& setName, const std::wstring& getName)
{
    SetEnvironmentVariableW(setName.c_str(), L"1");
    wchar_t value[4];
    const bool found = GetEnvironmentVariableW(getName.c_str(), value, 4) == 1;
    SetEnvironmentVariableW(setName.c_str(), nullptr);
    return found;
}

constexpr const wchar_t* kPrefix = L"XQCASE";  // names begin with it, so '=' can be swept too

TEST(NameCasing, EveryUnitIsTheSameNameExactlyWhenWindowsSaysSo)
{
    // Every unit but zero, which ends a name; each surrogate alone, as the launcher meets a
    // lone one. The launcher maps the whole text in one call, as it maps a block.
    std::vector<wchar_t> units(0xFFFF);
    std::iota(units.begin(), units.end(), wchar_t{1});
    std::u16string text;
    for (const wchar_t unit : units)
        text += static_cast<char16_t>(unit);
    const std::optional<std::u16string> keys = ProcessLauncher::UpcaseNames(text);
    ASSERT_TRUE(keys && keys->size() == text.size()) << "UpcaseNames refused the sweep";
    const auto key = [&](wchar_t unit) { return (*keys)[unit - 1]; };

    // Windows' classes: the units ordered by CompareStringOrdinal, runs of equal ones.
    std::vector<wchar_t> order = units;
    std::stable_sort(order.begin(), order.end(), [](wchar_t a, wchar_t b) {
        return CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_LESS_THAN;
    });
    std::vector<int> windowsClass(0x10000, -1);
    int classes = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const int comparison = i == 0 ? CSTR_LESS_THAN : CompareStringOrdinal(&order[i - 1], 1, &order[i], 1, TRUE);
        ASSERT_NE(comparison, CSTR_GREATER_THAN) << "CompareStringOrdinal orders no consistent table";
        if (comparison != CSTR_EQUAL)
            ++classes;
        windowsClass[order[i]] = classes - 1;
    }

    // The launcher's classes must be Windows' classes: one key for each, and no key for two.
    std::map<char16_t, int> classOfKey;
    std::map<int, char16_t> keyOfClass;
    std::vector<std::string> disagreements;
    for (const wchar_t unit : units) {
        const auto [byKey, newKey] = classOfKey.emplace(key(unit), windowsClass[unit]);
        const auto [byClass, newClass] = keyOfClass.emplace(windowsClass[unit], key(unit));
        if (!newKey && byKey->second != windowsClass[unit])
            disagreements.push_back(Hex(unit) + ": the launcher merges it with names Windows keeps apart");
        else if (!newClass && byClass->second != key(unit))
            disagreements.push_back(Hex(unit) + ": Windows merges it with names the launcher keeps apart");
    }

    // GetEnvironmentVariableW finds a variable under the launcher's upper-case form of its
    // name, and not under the name of the next unit Windows puts in another class.
    for (std::size_t i = 0; i < order.size(); ++i) {
        const wchar_t unit = order[i];
        const std::wstring name = kPrefix + std::wstring(1, unit);
        if (key(unit) != unit && !FoundUnderOtherName(name, kPrefix + std::wstring(1, wchar_t(key(unit)))))
            disagreements.push_back(Hex(unit) + ": GetEnvironmentVariableW does not find it under " + Hex(key(unit)));
        if (i + 1 < order.size() && windowsClass[order[i + 1]] != windowsClass[unit] &&
            FoundUnderOtherName(name, kPrefix + std::wstring(1, order[i + 1])))
            disagreements.push_back(Hex(unit) + ": GetEnvironmentVariableW finds it under " + Hex(order[i + 1]));
    }

    std::size_t folded = 0;
    for (const wchar_t unit : units)
        folded += key(unit) != unit;
    std::printf("  Name casing: %zu units, %d classes by CompareStringOrdinal, %zu units upper-cased by the "
                "launcher; %zu disagreements\n",
                units.size(), classes, folded, disagreements.size());
    for (std::size_t i = 0; i < disagreements.size() && i < 20; ++i)
        ADD_FAILURE() << disagreements[i];
    EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " units where the launcher and Windows disagree";
}

TEST(NameCasing, SurrogatePairsAreTheSameNameExactlyWhenWindowsSaysSo)
{
    // Small and capital letters outside the Basic Multilingual Plane, which a casing table
    // that maps whole characters folds: Deseret, Osage, Vithkuqi, Old Hungarian, Warang
    // Citi, Medefaidrin, Adlam; and a pair against itself, and against its lone halves.
    const std::pair<char32_t, char32_t> letters[] = {
        {0x10428, 0x10400}, {0x104D8, 0x104B0}, {0x10597, 0x10570}, {0x10CC0, 0x10C80},
        {0x118C0, 0x118A0}, {0x16E60, 0x16E40}, {0x1E922, 0x1E900}, {0x10428, 0x10428},
    };
    const auto utf16 = [](char32_t c) {
        const char32_t v = c - 0x10000;
        return std::wstring{wchar_t(0xD800 + (v >> 10)), wchar_t(0xDC00 + (v & 0x3FF))};
    };
    int sameForWindows = 0;
    for (const auto& [small, capital] : letters) {
        const std::wstring a = kPrefix + utf16(small), b = kPrefix + utf16(capital);
        const std::u16string both(reinterpret_cast<const char16_t*>((a + L"=" + b).c_str()), a.size() * 2 + 1);
        const std::optional<std::u16string> keys = ProcessLauncher::UpcaseNames(both);
        ASSERT_TRUE(keys);
        const bool launcherSame = keys->substr(0, a.size()) == keys->substr(a.size() + 1);
        const bool windowsSame = CompareIgnoringCase(a, b) == CSTR_EQUAL;
        sameForWindows += windowsSame;
        EXPECT_EQ(launcherSame, windowsSame) << Hex(small) << " and " << Hex(capital);
        EXPECT_EQ(FoundUnderOtherName(a, b), windowsSame)
            << Hex(small) << " and " << Hex(capital) << ": GetEnvironmentVariableW and CompareStringOrdinal differ";
    }
    // A lone half is not the pair.
    const std::wstring pair = kPrefix + utf16(0x10428);
    EXPECT_FALSE(FoundUnderOtherName(pair, pair.substr(0, pair.size() - 1)));
    std::printf("  Name casing: %zu surrogate pairs, %d of them the same name for Windows\n", std::size(letters),
                sameForWindows);
}

}  // namespace
