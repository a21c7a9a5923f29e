#include "platform/program_search.h"

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::u16string>;

TEST(PathList, SplitsAtSemicolonsOutsideQuotesAndSkipsEmptyEntries)
{
    struct Case {
        std::u16string_view path;
        Strings entries;
    };
    const Case cases[] = {
        {u"", {}},
        {u";;;", {}},
        {u"C:\\a", {u"C:\\a"}},
        {u"C:\\a;C:\\b", {u"C:\\a", u"C:\\b"}},
        {u";C:\\a;;C:\\b;", {u"C:\\a", u"C:\\b"}},
        {u"\"C:\\x;y\";C:\\b", {u"C:\\x;y", u"C:\\b"}},
        {u"C:\\\"Program Files\"\\z", {u"C:\\Program Files\\z"}},
        {u"\"\";C:\\a", {u"C:\\a"}},
        {u"a;\"unclosed;b", {u"a", u"unclosed;b"}},
        {u" ; a", {u" ", u" a"}},
        {u"..\\rel;.", {u"..\\rel", u"."}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProcessLauncher::SplitPathList(c.path), c.entries);
}

TEST(ExtensionList, LowerCasesAddsDotsDropsEmptyItemsAndFallsBack)
{
    struct Case {
        std::u16string_view pathext;
        Strings extensions;
    };
    const Case cases[] = {
        {u"", {u".com", u".exe", u".bat", u".cmd"}},
        {u".COM;.EXE", {u".com", u".exe"}},
        {u"EXE;.Bat", {u".exe", u".bat"}},
        {u";;.exe;;", {u".exe"}},
        {u";", {}},
        {u".tar.GZ", {u".tar.gz"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProcessLauncher::ExtensionList(c.pathext), c.extensions);
}

TEST(AbsolutePath, OnlyDriveWithSeparatorOrTwoLeadingSeparators)
{
    struct Case {
        std::u16string_view path;
        bool absolute;
    };
    const Case cases[] = {
        {u"C:\\Windows", true},     {u"c:/windows", true},   {u"Z:\\", true},
        {u"\\\\server\\share", true}, {u"\\\\?\\C:\\x", true}, {u"//server/share", true},
        {u"\\/mixed", true},        {u"C:dir", false},       {u"C:", false},
        {u"\\dir", false},          {u"/dir", false},        {u"dir", false},
        {u".\\dir", false},         {u"..\\dir", false},     {u"", false},
        {u"1:\\x", false},          {u"CC:\\x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProcessLauncher::IsAbsolutePath(c.path), c.absolute)
            << std::string(c.path.begin(), c.path.end());
    }
}

TEST(JoinPath, AddsOneSeparatorUnlessThatWouldChangeTheMeaning)
{
    struct Case {
        std::u16string_view directory;
        std::u16string path;
    };
    const Case cases[] = {
        {u"C:\\Windows", u"C:\\Windows\\x.exe"},
        {u"C:\\Windows\\", u"C:\\Windows\\x.exe"},
        {u"C:/tools/", u"C:/tools/x.exe"},
        {u"C:\\", u"C:\\x.exe"},
        {u"C:", u"C:x.exe"},
        {u"C:dir", u"C:dir\\x.exe"},
        {u".", u".\\x.exe"},
        {u"..\\rel", u"..\\rel\\x.exe"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProcessLauncher::JoinPath(c.directory, u"x.exe"), c.path);
    // The absolute rule applies to the joined path: a bare drive stays drive-relative.
    EXPECT_FALSE(ProcessLauncher::IsAbsolutePath(ProcessLauncher::JoinPath(u"C:", u"x.exe")));
}

}  // namespace
