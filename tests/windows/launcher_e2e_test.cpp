// The launcher started as a parent would start it, with a stand-in rundll32.exe that reports
// what it received: which copy ran, with what command line, handles and environment.

#include <gtest/gtest.h>

#include "launcher_run.h"

namespace {

using namespace launcher_test;

struct SearchCase {
    const char* name;
    std::vector<PlantedFile> files;
    const wchar_t* currentDirectory;          // relative to the fixture root
    const wchar_t* path;                      // PATH, {root} standing for the fixture root; nullptr: unset
    const wchar_t* pathext;                   // nullptr: unset
    const wchar_t* noDefaultCurrentDirectory; // NoDefaultCurrentDirectoryInExePath; nullptr: unset
    const wchar_t* started;                   // the file that must run, relative to the root; nullptr: none
    const wchar_t* arguments = L"";           // given to the launcher
    const wchar_t* launcherCopy = nullptr;    // a planted copy of the launcher to start instead
};

// A downloaded launcher sits in Downloads among whatever else was downloaded, a rundll32.exe
// included: started from elsewhere, it must not run that copy, whether PATH leads to the
// system's or to nothing. (CreateProcessW's own search looks in the program's folder first.)
constexpr const wchar_t* kDownloadedLauncher = L"downloads\\support-page-launcher.exe";

const std::vector<SearchCase> kSearchCases = {
    {"FoundThroughAbsoluteEntry", {{kSystemCopy, Plant::StandIn}}, L"work", L"{root}\\sys", nullptr, nullptr,
     kSystemCopy},
    {"LauncherArgumentsIgnored", {{kSystemCopy, Plant::StandIn}}, L"work", L"{root}\\sys", nullptr, nullptr,
     kSystemCopy, L" https://other.example/ \"two words\" /? --url=x"},
    {"PlantedInCurrentDirectoryAlone", {{L"work\\rundll32.exe", Plant::StandIn}}, L"work", L"{root}\\empty", nullptr,
     nullptr, nullptr},
    {"PlantedInCurrentDirectoryBeforeSystemCopy",
     {{L"work\\rundll32.exe", Plant::StandIn}, {kSystemCopy, Plant::StandIn}}, L"work", L"{root}\\sys", nullptr,
     nullptr, nullptr},
    {"NoDefaultCurrentDirectoryEmpty", {{L"work\\rundll32.exe", Plant::StandIn}, {kSystemCopy, Plant::StandIn}},
     L"work", L"{root}\\sys", nullptr, L"", kSystemCopy},
    {"NoDefaultCurrentDirectorySet", {{L"work\\rundll32.exe", Plant::StandIn}, {kSystemCopy, Plant::StandIn}},
     L"work", L"{root}\\sys", nullptr, L"1", kSystemCopy},
    {"CurrentDirectoryIsThePathDirectory", {{kSystemCopy, Plant::StandIn}}, L"sys", L"{root}\\sys", nullptr, nullptr,
     kSystemCopy},
    {"DirectoryInCurrentDirectoryIgnored", {{L"work\\rundll32.exe", Plant::Directory}, {kSystemCopy, Plant::StandIn}},
     L"work", L"{root}\\sys", nullptr, nullptr, kSystemCopy},
    {"RelativeEntryWithDifferentFileFirst", {{L"rel\\rundll32.exe", Plant::StandIn}, {kSystemCopy, Plant::StandIn}},
     L"work", L"..\\rel;{root}\\sys", nullptr, nullptr, nullptr},
    {"RelativeEntryToTheSameDirectory", {{kSystemCopy, Plant::StandIn}}, L"work", L"..\\sys;{root}\\sys", nullptr,
     nullptr, kSystemCopy},
    {"RelativeEntryHardLinkedToSystemCopy",
     {{kSystemCopy, Plant::StandIn}, {L"rel\\rundll32.exe", Plant::HardLinkToSystemCopy}}, L"work",
     L"..\\rel;{root}\\sys", nullptr, nullptr, kSystemCopy},
    {"RelativeEntryOnly", {{kSystemCopy, Plant::StandIn}}, L"work", L"..\\sys", nullptr, nullptr, nullptr},
    // PATH's absolute entries are trusted in their order: a copy under an earlier one runs.
    {"CopyUnderAnEarlierAbsoluteEntry", {{L"early\\rundll32.exe", Plant::StandIn}, {kSystemCopy, Plant::StandIn}},
     L"work", L"{root}\\early;{root}\\sys", nullptr, nullptr, L"early\\rundll32.exe"},
    // PATH is not expanded: "%SystemRoot%\system32" is a relative entry, under the current
    // directory, never the Windows directory.
    {"LiteralSystemRootEntryNotExpanded",
     {{L"work\\%SystemRoot%\\system32\\rundll32.exe", Plant::StandIn}, {kSystemCopy, Plant::StandIn}}, L"work",
     L"%SystemRoot%\\system32", nullptr, nullptr, nullptr},
    {"LiteralSystemRootEntryBeforeTheSystemCopy", {{kSystemCopy, Plant::StandIn}}, L"work",
     L"%SystemRoot%\\system32;{root}\\sys", nullptr, nullptr, kSystemCopy},
    {"EmptyAndQuotedEntries", {{L"a;b\\rundll32.exe", Plant::StandIn}}, L"work", L";;\"{root}\\a;b\";;", nullptr,
     nullptr, L"a;b\\rundll32.exe"},
    {"DirectoryNamedLikeTheProgram", {{L"dir\\rundll32.exe", Plant::Directory}, {kSystemCopy, Plant::StandIn}},
     L"work", L"{root}\\dir;{root}\\sys", nullptr, nullptr, kSystemCopy},
    {"PathextUnsetFallsBack", {{L"sys\\rundll32.exe.com", Plant::StandIn}}, L"work", L"{root}\\sys", nullptr, nullptr,
     L"sys\\rundll32.exe.com"},
    {"PathextEmptyFallsBack", {{L"sys\\rundll32.exe.com", Plant::StandIn}}, L"work", L"{root}\\sys", L"", nullptr,
     L"sys\\rundll32.exe.com"},
    {"PathextWithoutDotsInUpperCase", {{L"sys\\rundll32.exe.com", Plant::StandIn}}, L"work", L"{root}\\sys",
     L"BAT;COM", nullptr, L"sys\\rundll32.exe.com"},
    {"PathextWithoutTheExtension", {{L"sys\\rundll32.exe.com", Plant::StandIn}}, L"work", L"{root}\\sys",
     L".exe;.bat", nullptr, nullptr},
    {"PathUnset", {{L"work\\rundll32.exe", Plant::StandIn}, {kSystemCopy, Plant::StandIn}}, L"work", nullptr, nullptr,
     nullptr, nullptr},
    {"NotAProgram", {{kSystemCopy, Plant::TextFile}}, L"work", L"{root}\\sys", nullptr, nullptr, nullptr},
    {"PlantedBesideTheLauncher",
     {{kDownloadedLauncher, Plant::Launcher},
      {L"downloads\\rundll32.exe", Plant::StandIn},
      {kSystemCopy, Plant::StandIn}},
     L"work", L"{root}\\sys", nullptr, nullptr, kSystemCopy, L"", kDownloadedLauncher},
    {"PlantedBesideTheLauncherAlone",
     {{kDownloadedLauncher, Plant::Launcher}, {L"downloads\\rundll32.exe", Plant::StandIn}}, L"work",
     L"{root}\\empty", nullptr, nullptr, nullptr, L"", kDownloadedLauncher},
};

void PrintTo(const SearchCase& c, std::ostream* out)
{
    *out << c.name;
}

class Search : public testing::TestWithParam<SearchCase> {};

TEST_P(Search, StartsOnlyTheCopyReachedThroughAnAbsoluteEntry)
{
    const SearchCase& c = GetParam();
    Fixture fixture(c.files);
    LaunchSettings settings;
    settings.currentDirectory = fixture.root() + L"\\" + c.currentDirectory;
    settings.arguments = c.arguments;
    settings.environment = {L"STANDIN_REPORT=" + fixture.reportPath()};
    if (c.path)
        settings.environment.push_back(L"PATH=" + ReplaceRoot(c.path, fixture.root()));
    if (c.pathext)
        settings.environment.push_back(L"PATHEXT=" + std::wstring(c.pathext));
    if (c.noDefaultCurrentDirectory)
        settings.environment.push_back(L"NoDefaultCurrentDirectoryInExePath=" + std::wstring(c.noDefaultCurrentDirectory));

    const std::wstring launcher = c.launcherCopy ? fixture.root() + L"\\" + c.launcherCopy : Launcher();

    const LaunchRun run = StartAndWatch(launcher, settings, fixture.reportPath());

    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0u);
    if (!c.started) {
        EXPECT_EQ(run.totalProcesses, 1u) << "the launcher started something";
        if (run.report)
            ADD_FAILURE() << "a stand-in ran: " << run.report->Get(L"image");
        return;
    }
    EXPECT_EQ(run.totalProcesses, 2u);
    ASSERT_TRUE(run.report) << "the stand-in did not run";
    const std::wstring image = run.report->Get(L"image");
    EXPECT_TRUE(SameText(image, fixture.root() + L"\\" + c.started)) << image;
    EXPECT_EQ(run.report->Get(L"commandLine"), ExpectedCommandLine());
    EXPECT_TRUE(SameText(run.report->Get(L"currentDirectory"), settings.currentDirectory));
}

INSTANTIATE_TEST_SUITE_P(Launcher, Search, testing::ValuesIn(kSearchCases),
                         [](const testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

bool IsNullDevice(const std::wstring& name)
{
    // Windows names the device \Device\Null; Wine maps it to the Unix /dev/null.
    return SameText(name, L"\\Device\\Null") ||
           (name.size() >= 9 && SameText(name.substr(name.size() - 9), L"\\dev\\null"));
}

struct ChildDefaults : testing::Test {
    Fixture fixture{{{kSystemCopy, Plant::StandIn}}};
    std::wstring probePath = fixture.root() + L"\\probe.txt";
    HANDLE probe = nullptr;

    void SetUp() override
    {
        WriteTextFile(probePath, "probe");
        SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
        probe = CreateFileW(probePath.c_str(), GENERIC_READ, FILE_SHARE_READ, &inheritable, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(probe, INVALID_HANDLE_VALUE);
    }
    void TearDown() override { CloseHandle(probe); }

    LaunchSettings Settings(std::vector<std::wstring> extra = {})
    {
        LaunchSettings settings;
        settings.currentDirectory = fixture.root() + L"\\work";
        settings.inheritable = probe;
        settings.environment = {
            L"STANDIN_REPORT=" + fixture.reportPath(),
            L"PATH=" + fixture.root() + L"\\sys",
            L"STANDIN_PROBE_HANDLE=" + std::to_wstring(reinterpret_cast<std::uintptr_t>(probe)),
            L"STANDIN_PROBE_PATH=" + probePath,
        };
        settings.environment.insert(settings.environment.end(), extra.begin(), extra.end());
        return settings;
    }
};

TEST_F(ChildDefaults, OnlyThreeNullDeviceHandlesAndNoWindowInstruction)
{
    const LaunchRun run = StartAndWatch(Launcher(), Settings(), fixture.reportPath());
    ASSERT_TRUE(run.report);
    EXPECT_EQ(run.report->Get(L"startupFlags"), std::to_wstring(STARTF_USESTDHANDLES));

    EXPECT_EQ(run.report->Get(L"stdin"), L"char read nowrite");
    EXPECT_EQ(run.report->Get(L"stdout"), L"char noread write");
    EXPECT_EQ(run.report->Get(L"stderr"), L"char noread write");
    for (const wchar_t* key : {L"stdinDevice", L"stdoutDevice", L"stderrDevice"})
        EXPECT_TRUE(IsNullDevice(run.report->Get(key))) << key << ": " << run.report->Get(key);

    // The launcher holds the probe at the same value, inheritable; the child must not.
    EXPECT_NE(run.report->Get(L"probe"), L"inherited");
}

TEST_F(ChildDefaults, ProbeSeesAHandleThatIsInherited)
{
    // The same probe, with the stand-in started directly and inheriting everything: it must
    // notice, or the check above could never fail.
    const LaunchRun run = StartAndWatch(StandIn(), Settings(), fixture.reportPath());
    ASSERT_TRUE(run.report);
    EXPECT_EQ(run.report->Get(L"probe"), L"inherited");
}

TEST_F(ChildDefaults, EnvironmentIsMergedAndCopiedUnitForUnit)
{
    const std::wstring lone = std::wstring(L"Lone=a") + wchar_t(0xD800) + L"b" + wchar_t(0xDC00) + wchar_t(0xDC00);
    const LaunchSettings settings = Settings({
        L"Dup=first",
        L"Keep=1",
        L"=C:=C:\\fixture",
        L"=D:=D:\\",
        L"DUP=second",
        lone,
        L"\u00e4pfel=klein",
        L"Value=with=equals",
        L"\u00c4PFEL=gro\u00df",
        L"Empty=",
    });
    const LaunchRun run = StartAndWatch(Launcher(), settings, fixture.reportPath());
    ASSERT_TRUE(run.report);

    std::vector<std::wstring> expected(settings.environment.begin(), settings.environment.begin() + 4);
    expected.insert(expected.end(), {L"Keep=1", L"=C:=C:\\fixture", L"=D:=D:\\", L"DUP=second", lone,
                                     L"Value=with=equals", L"\u00c4PFEL=gro\u00df", L"Empty="});
    EXPECT_EQ(WithoutWineAdditions(run.report->Environment()), expected);
}

// A creation flag beyond the two the launcher needs (CREATE_UNICODE_ENVIRONMENT,
// EXTENDED_STARTUPINFO_PRESENT) shows in the child: a console (CREATE_NEW_CONSOLE), another
// priority class, a debugger (DEBUG_PROCESS), or the default error mode where the launcher's
// own was to be inherited (CREATE_DEFAULT_ERROR_MODE). The launcher is started at normal
// priority, with an error mode that is not the default.
// Under Wine 8 the console, priority and error-mode checks pass whatever the launcher does:
// Wine gives a GUI child no console even with CREATE_NEW_CONSOLE, reports
// NORMAL_PRIORITY_CLASS for every class, and starts every process with error mode 0 instead
// of the parent's. Only on Windows can they fail.
// The launcher is started with the default error mode and with one that is not: the child
// must have the same, so the launcher's own quieting of its search (its thread's error mode
// alone, restored before the child is created) never reaches it.
TEST_F(ChildDefaults, NoConsoleNormalPriorityAndNoOtherCreationFlag)
{
    for (const UINT launcherErrorMode : {0u, UINT{SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX}}) {
        const UINT ownErrorMode = SetErrorMode(launcherErrorMode);
        const LaunchRun run = StartAndWatch(Launcher(), Settings(), fixture.reportPath());
        SetErrorMode(ownErrorMode);
        ASSERT_TRUE(run.report);
        EXPECT_EQ(run.report->Get(L"console"), L"no");
        EXPECT_EQ(run.report->Get(L"priorityClass"), std::to_wstring(NORMAL_PRIORITY_CLASS));
        EXPECT_EQ(run.report->Get(L"debugger"), L"no");
        EXPECT_EQ(run.report->Get(L"errorMode"), std::to_wstring(RunningUnderWine() ? 0 : launcherErrorMode))
            << "the launcher was started with error mode " << launcherErrorMode;
    }
}

// SYSTEMROOT names the Windows directory when the parent passes none, in any letter case; a
// parent's own is passed on as it is. Under Wine this cannot be seen: Wine sets
// SystemRoot=C:\windows in every process it starts, in place of whatever the parent passed,
// so the launcher always has one and its child always gets Wine's. Only Windows can fail it.
TEST_F(ChildDefaults, SystemRootNamesWindowsWhenTheParentHasNone)
{
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine sets SystemRoot=C:\\windows in every process, replacing the parent's";
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemWindowsDirectoryW(buffer, MAX_PATH);
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    const std::wstring windows(buffer, length);
    struct Case {
        const char* what;
        std::vector<std::wstring> given;
        std::vector<std::wstring> systemRoots;  // the child's SYSTEMROOT entries, in any case
    };
    const Case cases[] = {
        {"none", {}, {L"SYSTEMROOT=" + windows}},
        {"a bare name is not a variable", {L"SystemRoot"}, {L"SYSTEMROOT=" + windows}},
        {"a longer name is not it", {L"SystemRootX=Q:\\x"}, {L"SYSTEMROOT=" + windows}},
        {"the parent's, in lower case", {L"systemroot=Q:\\elsewhere"}, {L"systemroot=Q:\\elsewhere"}},
        {"the parent's, in upper case", {L"SYSTEMROOT=Q:\\elsewhere"}, {L"SYSTEMROOT=Q:\\elsewhere"}},
    };
    for (const Case& c : cases) {
        const LaunchRun run = StartAndWatch(Launcher(), Settings(c.given), fixture.reportPath());
        ASSERT_TRUE(run.report) << c.what;
        std::vector<std::wstring> systemRoots;
        for (const std::wstring& entry : run.report->Environment()) {
            if (SameText(entry.substr(0, entry.find(L'=', 1)), L"SystemRoot") && entry.find(L'=', 1) != std::wstring::npos)
                systemRoots.push_back(entry);
        }
        EXPECT_EQ(systemRoots, c.systemRoots) << c.what;
    }
}

TEST_F(ChildDefaults, LauncherExitsWithoutWaitingAndTheChildOutlivesIt)
{
    const LaunchRun run = StartAndWatch(Launcher(), Settings({L"STANDIN_SLEEP_MS=3000"}), fixture.reportPath());
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_LT(run.seconds, 2.5) << "the launcher waited for its child";
    EXPECT_EQ(run.activeAtExit, 1u) << "the child did not outlive the launcher";
    EXPECT_TRUE(run.report) << "the child did not finish after the launcher had exited";
}

// The real chain, rundll32.exe -> url.dll -> the default browser, is watched only under Wine:
// real_chain_test.sh (make test) puts a recording xdg-open first on the Unix PATH and reads
// what it was handed. On Windows the page would open in a real browser, which nobody sees on
// a headless machine, and what the browser was handed cannot be read back.
TEST(RealBrowserChain, UrlReachesTheBrowser)
{
    if (RunningUnderWine())
        GTEST_SKIP() << "under Wine the real chain is checked by real_chain_test.sh, which needs the Unix side";
    GTEST_SKIP() << "on Windows the page would open in a real browser, which a headless machine cannot watch";
}

}  // namespace
