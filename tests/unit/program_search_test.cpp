/*
 * Checks the search that decides which file a bare program name may start, first its string
 * helpers and then the whole of FindProgram. SplitPathList and ExtensionList turn PATH and PATHEXT
 * into lists, JoinPath makes the candidate paths, and IsAbsolutePath tells which of them may be
 * started. The full search runs from a table of small file systems held in memory, each with the
 * path expected to start or nothing. Candidates are looked up by exact spelling, so a change in
 * how the search joins paths affects the table too.
 */
#include "platform/program_search.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "tests/unit/memory_file_system.h"

namespace {

using Strings = std::vector<std::u16string>;

TEST(PathList, SplitsAtSemicolonsOutsideQuotesAndSkipsEmptyEntries)
{
    struct Case {
        std::u16string_view path;
        Strings entries;
    };
    // Quotes are removed and protect semicolons inside them; one left open runs to the end, so
    // a;"unclosed;b gives a and unclosed;b. Emptiness is judged after the quotes are gone, which
    // drops "", but spaces are not trimmed, so an entry of one space is kept.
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
    // The fallback list is for an empty PATHEXT alone. A lone ";" is a set value with no items and
    // gives an empty list, so no extensions would be tried. A dot is added only in front, which
    // leaves .tar.gz whole.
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
    // C:dir and \dir look rooted but still depend on the current directory or the current drive,
    // so they count as relative. Either slash works as separator, even mixed, and the drive must
    // be exactly one letter: 1:\x and CC:\x both fail.
    const Case cases[] = {
        {u"C:\\Windows", true},     {u"c:/windows", true},   {u"Z:\\", true},
        {u"\\\\server\\share", true}, {u"\\\\?\\C:\\x", true}, {u"//server/share", true},
        {u"\\/mixed", true},        {u"C:dir", false},       {u"C:", false},
        {u"\\dir", false},          {u"/dir", false},        {u"dir", false},
        {u".\\dir", false},         {u"..\\dir", false},     {u"", false},
        {u"1:\\x", false},          {u"CC:\\x", false},
    };
    for (const Case& c : cases) {
        // Narrowing unit by unit is enough for the failure message because the paths in the table
        // are ASCII.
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
    // A separator after the bare drive "C:" would turn the drive's current directory into its
    // root, C:\x.exe, and a relative entry would then pass as absolute. "C:dir" names a directory
    // and does get one. An existing final slash of either kind is kept and not doubled.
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

using namespace memory_fs;

constexpr std::u16string_view kSystem = u"C:\\Windows\\System32";
// Must equal kSystem joined with the program name, since the in-memory files are found by exact
// text. It has to stay defined above kSearchCases, which copies it and appends extensions to it
// during start-up; objects in one source file are initialized in order of definition.
const std::u16string kSystemCopy = u"C:\\Windows\\System32\\rundll32.exe";
// The search spells the current directory as ".", so a file placed there needs this form to be
// found.
const std::u16string kHere = u".\\rundll32.exe";

struct SearchCase {
    const char* shape;
    // Names sharing a volume and index, such as two entries with File(1, 1), are one file; File(1,
    // 1) and File(2, 1) are different files.
    std::vector<std::pair<std::u16string, Node>> files;
    std::u16string_view path;  // PATH; empty: unset
    // This is the path as the search spelled it, not where a link leads: a link at kSystemCopy to
    // D:\store\rundll32.exe is expected to start as kSystemCopy.
    std::optional<std::u16string> started;  // nothing: no file may be started
    // Left empty, it brings in the fallback extensions, so after rundll32.exe itself the search
    // also tries rundll32.exe.com. Extensions are added to the full name, not put in place of
    // .exe.
    std::u16string_view pathext = u"";
    // Decides whether ".\" is tried before PATH. With File(1, 2) there and File(1, 1) in System32,
    // false starts nothing, because the first match is another file, and true starts the system
    // copy.
    bool noDefaultCurrentDirectory = false;
};

// Every shape of file system the search must judge, with what it starts. Files of one
// identity are one file under several names.
const SearchCase kSearchCases[] = {
    // Where a match is, and what makes it startable.
    {"system copy through an absolute entry", {{kSystemCopy, File(1, 1)}}, kSystem, kSystemCopy},
    {"copy in the current directory alone", {{kHere, File(1, 2)}}, u"C:\\empty", std::nullopt},
    {"different copy in the current directory first",
     {{kHere, File(1, 2)}, {kSystemCopy, File(1, 1)}}, kSystem, std::nullopt},
    {"current directory skipped when NoDefaultCurrentDirectoryInExePath is present",
     {{kHere, File(1, 2)}, {kSystemCopy, File(1, 1)}}, kSystem, kSystemCopy, u"", true},
    {"current directory is the PATH directory", {{kHere, File(1, 1)}, {kSystemCopy, File(1, 1)}}, kSystem,
     kSystemCopy},
    {"PATH unset", {{kHere, File(1, 1)}}, u"", std::nullopt},
    {"relative entry with a different file first",
     {{u"..\\rel\\rundll32.exe", File(1, 2)}, {kSystemCopy, File(1, 1)}}, u"..\\rel;C:\\Windows\\System32",
     std::nullopt},
    {"two names of one file: a hard link behind a relative entry",
     {{u"..\\rel\\rundll32.exe", File(1, 1)}, {kSystemCopy, File(1, 1)}}, u"..\\rel;C:\\Windows\\System32",
     kSystemCopy},
    {"the same file behind two relative entries, then an absolute one",
     {{kHere, File(1, 1)}, {u"a\\rundll32.exe", File(1, 1)}, {u"..\\b\\rundll32.exe", File(1, 1)},
      {kSystemCopy, File(1, 1)}},
     u"a;..\\b;C:\\empty;C:\\Windows\\System32", kSystemCopy},
    {"relative entry only", {{u"..\\sys\\rundll32.exe", File(1, 1)}}, u"..\\sys", std::nullopt},
    {"drive-relative entry is relative",
     {{u"C:rundll32.exe", File(1, 2)}, {kSystemCopy, File(1, 1)}}, u"C:;C:\\Windows\\System32", std::nullopt},
    {"root-relative entry is relative", {{u"\\Windows\\System32\\rundll32.exe", File(1, 1)}},
     u"\\Windows\\System32", std::nullopt},
    {"UNC entry is absolute", {{u"\\\\server\\share\\rundll32.exe", File(3, 1)}}, u"\\\\server\\share",
     u"\\\\server\\share\\rundll32.exe"},
    {"empty and quoted entries", {{u"C:\\a;b\\rundll32.exe", File(1, 1)}}, u";;\"C:\\a;b\";;",
     u"C:\\a;b\\rundll32.exe"},

    // What counts as a match in a directory.
    {"directory named like the program in the current directory", {{kHere, Directory()}, {kSystemCopy, File(1, 1)}},
     kSystem, kSystemCopy},
    {"directory named like the program in an earlier entry",
     {{u"C:\\dir\\rundll32.exe", Directory()}, {kSystemCopy, File(1, 1)}}, u"C:\\dir;C:\\Windows\\System32",
     kSystemCopy},
    {"a directory named like the program does not end the tries beside it",
     {{kHere, Directory()}, {u".\\rundll32.exe.com", File(1, 2)}, {kSystemCopy, File(1, 1)}}, kSystem,
     std::nullopt},
    {"the name as given comes before the extensions",
     {{kSystemCopy, File(1, 1)}, {kSystemCopy + u".com", File(1, 2)}}, kSystem, kSystemCopy},
    {"PATHEXT unset falls back", {{kSystemCopy + u".com", File(1, 1)}}, kSystem, kSystemCopy + u".com"},
    {"PATHEXT in upper case without dots", {{kSystemCopy + u".com", File(1, 1)}}, kSystem, kSystemCopy + u".com",
     u"BAT;COM"},
    {"PATHEXT without the extension", {{kSystemCopy + u".com", File(1, 1)}}, kSystem, std::nullopt, u".exe;.bat"},
    {"PATHEXT order decides", {{kSystemCopy + u".bat", File(1, 1)}, {kSystemCopy + u".cmd", File(1, 2)}}, kSystem,
     kSystemCopy + u".cmd", u".CMD;.BAT"},

    // Links, judged by what they lead to.
    {"symbolic link on PATH judged by its target",
     {{kSystemCopy, Link(u"D:\\store\\rundll32.exe")}, {u"D:\\store\\rundll32.exe", File(2, 5)}}, kSystem,
     kSystemCopy},
    {"link in the current directory to the system copy", {{kHere, Link(kSystemCopy)}, {kSystemCopy, File(1, 1)}},
     kSystem, kSystemCopy},
    {"link in the current directory to another file",
     {{kHere, Link(u"D:\\x\\rundll32.exe")}, {u"D:\\x\\rundll32.exe", File(2, 9)}, {kSystemCopy, File(1, 1)}},
     kSystem, std::nullopt},
    {"the reference met again through a link on PATH",
     {{kHere, File(2, 5)}, {kSystemCopy, Link(u"D:\\store\\rundll32.exe")},
      {u"D:\\store\\rundll32.exe", File(2, 5)}},
     kSystem, kSystemCopy},
    {"dangling link in the current directory is no match",
     {{kHere, Link(u"D:\\gone\\rundll32.exe")}, {kSystemCopy, File(1, 1)}}, kSystem, kSystemCopy},
    {"dangling link on PATH is no match",
     {{kSystemCopy, Link(u"D:\\gone\\rundll32.exe")}, {u"D:\\tools\\rundll32.exe", File(2, 1)}},
     u"C:\\Windows\\System32;D:\\tools", u"D:\\tools\\rundll32.exe"},
    {"link to a directory is no match",
     {{kHere, Link(u"C:\\Windows")}, {u"C:\\Windows", Directory()}, {kSystemCopy, File(1, 1)}}, kSystem,
     kSystemCopy},
    {"links in a circle are no match",
     {{kHere, Link(u".\\loop")}, {u".\\loop", Link(kHere)}, {kSystemCopy, File(1, 1)}}, kSystem, kSystemCopy},

    // Identities.
    {"reference that cannot be examined", {{kHere, Unexaminable()}, {kSystemCopy, File(1, 1)}}, kSystem,
     std::nullopt},
    {"later match that cannot be examined", {{kHere, File(1, 1)}, {kSystemCopy, Unexaminable()}}, kSystem,
     std::nullopt},
    {"a first match through an absolute entry needs no identity", {{kSystemCopy, Unexaminable()}}, kSystem,
     kSystemCopy},
    {"the same file index on two volumes", {{kHere, File(2, 1)}, {kSystemCopy, File(1, 1)}}, kSystem,
     std::nullopt},
};

// A first match through an absolute entry is started at once. One through a relative entry becomes
// the reference, and the search goes on: a later match must be the same file, and the first such
// match behind an absolute entry is started. With File(1, 1) in ".", "a" and "..\b", and again in
// System32, the System32 path wins. A match with another identity ends in nothing, as does running
// out of entries.
TEST(ProgramSearch, StartsOnlyAFileThatAnAbsoluteEntryLeadsTo)
{
    for (const SearchCase& c : kSearchCases) {
        MemoryFileSystem files;
        // emplace keeps the first node for a path, so a path listed twice in one case would
        // silently lose its second node.
        for (const auto& [path, node] : c.files)
            files.nodes.emplace(path, node);
        const ProcessLauncher::SearchEnvironment environment{c.path, c.pathext, c.noDefaultCurrentDirectory};
        // An identity that cannot be read never counts as equal, whether it belongs to the
        // reference or to the later match, and the result is nothing. Where no comparison is
        // needed, as with a first match through an absolute entry, the unreadable identity does
        // not matter.
        EXPECT_EQ(Find(files, u"rundll32.exe", environment), c.started) << c.shape;
    }
}

}  // namespace
