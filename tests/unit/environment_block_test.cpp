/*
 * Checks how an environment block is read, merged, searched and rebuilt, using a casing function
 * of its own so that results do not depend on the machine. Entries are joined into one
 * zero-separated string, an upper-cased copy is made of it, and MergeEnvironment takes the two
 * together. Keys point into that copy, so a test that reads variables holds the copy in a local of
 * its own. Lookup and rebuilding then work on the merged list rather than on the block.
 */
#include "platform/environment_block.h"

#include <gtest/gtest.h>

namespace {

using ProcessLauncher::EnvironmentVariable;
using Strings = std::vector<std::u16string>;

// A block as Windows hands it over: each entry ended by a zero, then one more zero.
std::u16string Block(const Strings& entries)
{
    std::u16string block;
    for (const std::u16string& entry : entries) {
        block += entry;
        block += u'\0';
    }
    // With no entries this is the only zero, so Block({}) is one unit long; Block({u"A=1"}) is
    // five, "A=1" and two zeros.
    block += u'\0';
    return block;
}

// Stands for the system's casing table: ASCII letters and 'ä' by themselves, and, as a
// table that knows supplementary characters does, the Deseret pair for U+10428..U+1044F to
// the one for U+10400..U+10427. Surrogates reach it only if a run holds them.
bool CaseRun(std::u16string_view run, char16_t* out)
{
    for (std::size_t i = 0; i < run.size(); ++i) {
        const char16_t c = run[i];
        // Both ranges lie 0x20 above their capitals: 'a' 0x61 gives 0x41, U+00E4 gives U+00C4.
        out[i] = (c >= u'a' && c <= u'z') || c == u'\u00E4' ? static_cast<char16_t>(c - 0x20) : c;
        // U+10428 is D801 DC28; taking 0x28 from the low half gives D801 DC00, which is U+10400.
        // If a pair were ever passed in whole, it would fold here and the tests that keep such
        // names apart would fail.
        if (c == 0xD801 && i + 1 < run.size() && run[i + 1] >= 0xDC28 && run[i + 1] <= 0xDC4F) {
            out[i] = c;
            out[i + 1] = static_cast<char16_t>(run[i + 1] - 0x28);
            // Steps over the low half, which the next pass would otherwise write back unfolded.
            ++i;
        }
    }
    return true;
}

std::u16string Upcase(std::u16string_view text)
{
    // CaseRun never refuses, so a result is expected; an empty one would throw here and fail the
    // test.
    return ProcessLauncher::UpcaseUnitByUnit(text, CaseRun).value();
}

// The merged entries of a block made of `entries`.
Strings Merge(const Strings& entries)
{
    const std::u16string block = Block(entries);
    const std::u16string upcased = Upcase(block);
    // Owned strings, so that the result outlives the two locals it was read from.
    Strings merged;
    for (const EnvironmentVariable& variable : ProcessLauncher::MergeEnvironment(block, upcased))
        merged.emplace_back(variable.entry);
    return merged;
}

// The search for "=" starts at the second character. In "=C:=C:\dir" the one at index 0 belongs to
// the name and the one at index 3 ends it; where no later "=" exists, the whole text is the name.
TEST(Environment, NameRunsToTheFirstEqualsAfterTheFirstCharacter)
{
    EXPECT_EQ(ProcessLauncher::VariableName(u"PATH=C:\\x"), u"PATH");
    EXPECT_EQ(ProcessLauncher::VariableName(u"A=b=c"), u"A");
    EXPECT_EQ(ProcessLauncher::VariableName(u"=C:=C:\\dir"), u"=C:");
    EXPECT_EQ(ProcessLauncher::VariableName(u"=::=::\\"), u"=::");
    EXPECT_EQ(ProcessLauncher::VariableName(u"="), u"=");
    EXPECT_EQ(ProcessLauncher::VariableName(u"NOEQUALS"), u"NOEQUALS");
    EXPECT_EQ(ProcessLauncher::VariableName(u"EMPTY="), u"EMPTY");
}

TEST(Environment, MergesNamesEqualIgnoringCaseLastOneKeepingItsPlace)
{
    struct Case {
        const char* what;
        Strings entries;
        Strings merged;
    };
    // The survivor keeps its own spelling and position, not those of the first: Path=a, X=1,
    // PATH=b leaves X=1, PATH=b. "=C:" alone counts as an entry without "=", since its only one is
    // the first character.
    const Case cases[] = {
        {"no duplicates, order kept", {u"b=1", u"a=2", u"C=3"}, {u"b=1", u"a=2", u"C=3"}},
        {"pair", {u"Path=a", u"X=1", u"PATH=b"}, {u"X=1", u"PATH=b"}},
        {"three", {u"dup=1", u"DUP=2", u"other=x", u"Dup=3"}, {u"other=x", u"Dup=3"}},
        {"exact repeat", {u"A=1", u"A=1"}, {u"A=1"}},
        {"per-drive entries stay apart", {u"=C:=C:\\x", u"=D:=D:\\", u"=c:=c:\\y"}, {u"=D:=D:\\", u"=c:=c:\\y"}},
        {"entries without '=' are kept and never merged", {u"LONE", u"lone=1", u"B=2", u"Lone", u"LONE", u"=C:"},
         {u"LONE", u"lone=1", u"B=2", u"Lone", u"LONE", u"=C:"}},
        {"a stray name does not displace its variable", {u"PATH=a", u"Path"}, {u"PATH=a", u"Path"}},
        {"empty values", {u"E=", u"e=", u"F="}, {u"e=", u"F="}},
        {"prefix is not the name", {u"PATH=a", u"PATHEXT=.exe", u"PAT=b"}, {u"PATH=a", u"PATHEXT=.exe", u"PAT=b"}},
        {"non-ASCII names fold by the table", {u"\u00E4pfel=1", u"\u00C4PFEL=2"}, {u"\u00C4PFEL=2"}},
        // Windows compares names unit by unit and never folds a surrogate pair.
        {"surrogate pairs that differ stay apart", {u"XQ\U00010428=small", u"XQ\U00010400=capital"},
         {u"XQ\U00010428=small", u"XQ\U00010400=capital"}},
        {"letters beside a pair still fold", {u"a\U00010428b=1", u"A\U00010428B=2"}, {u"A\U00010428B=2"}},
        {"lone surrogates in names compare as they are",
         {u"L\xD801=1", u"l\xD801=2", u"L\xDC28=3", u"L\xDC00=4"}, {u"l\xD801=2", u"L\xDC28=3", u"L\xDC00=4"}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Merge(c.entries), c.merged) << c.what;
}

TEST(Environment, UpcasesRunsBetweenSurrogatesAndKeepsEverySurrogate)
{
    std::vector<std::u16string> runs;
    const auto recording = [&runs](std::u16string_view run, char16_t* out) {
        runs.emplace_back(run);
        return CaseRun(run, out);
    };
    using namespace std::string_literals;
    // The s suffix keeps the text beyond its embedded zero. After "c" the two surrogates stand in
    // the wrong order, low before high, so they form no pair.
    const std::u16string text = u"ab\U00010428c\xDC28\xD801=d\0e"s;
    EXPECT_EQ(ProcessLauncher::UpcaseUnitByUnit(text, recording), u"AB\U00010428C\xDC28\xD801=D\0E"s);
    // Neighbouring surrogates leave no empty run between them, and a zero does not end a run, so a
    // whole block can be upper-cased in one call.
    EXPECT_EQ(runs, (Strings{u"ab", u"c", u"=d\0e"s}));

    // The recorder is shared, so earlier runs must go before the emptiness check below.
    runs.clear();
    EXPECT_EQ(ProcessLauncher::UpcaseUnitByUnit(u"\U00010428", recording), u"\U00010428");
    EXPECT_TRUE(runs.empty()) << "a text of surrogates alone needs no casing";
    EXPECT_EQ(ProcessLauncher::UpcaseUnitByUnit(u"", recording), u"");

    const auto refusing = [](std::u16string_view, char16_t*) { return false; };
    // A refused run gives no result at all, not a partly cased text.
    EXPECT_EQ(ProcessLauncher::UpcaseUnitByUnit(u"a", refusing), std::nullopt);
}

TEST(Environment, CopiesEntriesUnitForUnitIncludingLoneSurrogates)
{
    // Neither surrogate has a partner beside it, so a conversion that replaces unpaired ones would
    // change this value.
    const std::u16string lone = u"V=a" + std::u16string(1, char16_t(0xD800)) + u"b" + std::u16string(1, char16_t(0xDFFF));
    EXPECT_EQ(Merge({lone, u"W=1"}), (Strings{lone, u"W=1"}));
}

TEST(Environment, ReadsABlockWithOrWithoutItsTerminators)
{
    // The keys are views into the upper-cased copy, which must outlive them.
    const std::u16string text = u"A=1";
    const std::u16string upcased = Upcase(text);
    std::vector<EnvironmentVariable> variables = ProcessLauncher::MergeEnvironment(text, upcased);
    // Stops the test here, because indexing an empty list below would be undefined.
    ASSERT_EQ(variables.size(), 1u);
    EXPECT_EQ(variables[0].entry, u"A=1");
    EXPECT_EQ(variables[0].key, u"A");

    // Entries after the empty entry that ends a block are not part of it.
    const std::u16string block(u"A=1\0\0B=2\0\0", 10);
    // The length of 10 covers both entries and all four zeros; without it the text would end after
    // "A=1". The temporary copy lasts until the end of this statement, long enough for a count.
    EXPECT_EQ(ProcessLauncher::MergeEnvironment(block, Upcase(block)).size(), 1u);
}

TEST(Environment, FindsValuesByUpperCaseKey)
{
    const std::u16string block =
        Block({u"Path=C:\\a;C:\\b", u"NoDefaultCurrentDirectoryInExePath=", u"A=b=c", u"BARE", u"PATH", u"Q"});
    const std::u16string upcased = Upcase(block);
    const std::vector<EnvironmentVariable> variables = ProcessLauncher::MergeEnvironment(block, upcased);
    // The bare "PATH" later in the block leaves this value in place.
    EXPECT_EQ(ProcessLauncher::FindVariable(variables, u"PATH"), u"C:\\a;C:\\b");
    // Present but empty reads as an empty text, which differs from the nullopt of an absent
    // variable.
    EXPECT_EQ(ProcessLauncher::FindVariable(variables, u"NODEFAULTCURRENTDIRECTORYINEXEPATH"), u"");
    EXPECT_EQ(ProcessLauncher::FindVariable(variables, u"A"), u"b=c");
    // An entry without "=" is not a variable, so it neither is found nor hides one.
    EXPECT_EQ(ProcessLauncher::FindVariable(variables, u"BARE"), std::nullopt);
    EXPECT_EQ(ProcessLauncher::FindVariable(variables, u"Q"), std::nullopt);
    EXPECT_EQ(ProcessLauncher::FindVariable(variables, u"PATHEXT"), std::nullopt);
}

TEST(Environment, BlockEndsWithTwoZerosAndHasSystemRootNamingWindows)
{
    struct Case {
        const char* what;
        Strings entries;
        Strings expected;
    };
    // The addition goes last, without sorting, and only if no variable has exactly that name in
    // some casing. An existing value stays even when empty.
    const Case cases[] = {
        {"the Windows directory appended when absent", {u"A=1"}, {u"A=1", u"SYSTEMROOT=C:\\Windows"}},
        {"appended to an empty environment", {}, {u"SYSTEMROOT=C:\\Windows"}},
        {"kept in any case", {u"SystemRoot=D:\\Win", u"A=1"}, {u"SystemRoot=D:\\Win", u"A=1"}},
        {"kept in lower case", {u"systemroot=D:\\Win"}, {u"systemroot=D:\\Win"}},
        {"kept as given when empty", {u"SYSTEMROOT="}, {u"SYSTEMROOT="}},
        {"a longer name is not it", {u"SYSTEMROOTX=1"}, {u"SYSTEMROOTX=1", u"SYSTEMROOT=C:\\Windows"}},
        {"a bare name is not it", {u"SystemRoot"}, {u"SystemRoot", u"SYSTEMROOT=C:\\Windows"}},
    };
    for (const Case& c : cases) {
        const std::u16string block = Block(c.entries);
        const std::u16string upcased = Upcase(block);
        const std::vector<EnvironmentVariable> variables = ProcessLauncher::MergeEnvironment(block, upcased);
        // Whole strings are compared, embedded zeros included, so a missing or extra terminator
        // fails too.
        EXPECT_EQ(ProcessLauncher::MakeEnvironmentBlock(variables, u"C:\\Windows"), Block(c.expected)) << c.what;
    }
}

}  // namespace
