// The launcher on desktops nobody controls: huge or malformed environments, broken PATHs,
// unusual path forms and files that are not programs. Every case must end with exit status
// 0, promptly, with only the right copy started or nothing at all.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>

#include "launcher_run.h"

namespace {

using namespace launcher_test;

// Where a case's files live besides the fixture root.
struct Places {
    std::wstring root;          // the fixture root
    std::wstring unixFixture;   // made on the Unix side: dangling links, an unreadable directory
    std::wstring uncShare;      // \\server\share, backed by a directory of the fixture
};

struct CaseEnvironment {
    std::vector<std::wstring> given;                       // the launcher's block after STANDIN_REPORT
    std::optional<std::vector<std::wstring>> childGets;    // if set, exactly what the child must receive
};

enum class Outcome {
    Started,           // exactly `started` runs
    NothingStarted,    // no process besides the launcher
    StartedOrNothing,  // `started` runs, or, where Windows refuses the path, nothing does
};

struct HostileCase {
    const char* name;
    std::vector<PlantedFile> files;
    std::function<CaseEnvironment(const Places&)> environment;
    Outcome outcome;
    std::wstring started = kSystemCopy;  // relative to the fixture root, or "{unc}\..." on the share
    bool holdProgramOpen = false;        // keep the system copy open without sharing during the run
    bool needsUnreadableDirectory = false;
};

std::wstring Repeat(wchar_t c, std::size_t count)
{
    return std::wstring(count, c);
}

// A directory path under the root longer than MAX_PATH.
std::wstring LongDirectory()
{
    std::wstring path = L"long";
    for (int i = 0; i < 6; ++i)
        path += L"\\" + Repeat(static_cast<wchar_t>(L'a' + i), 60);
    return path;
}

const std::wstring kLongProgram = LongDirectory() + L"\\rundll32.exe";

// A PATH value of exactly 32,767 characters: thousands of short entries that hold nothing,
// relative and absolute, then `last`.
std::wstring MaximalPath(const std::wstring& last)
{
    std::wstring path;
    for (int i = 0; path.size() + last.size() + 8 < 32767; ++i)
        path += (i % 2 == 0) ? L"e;" : L"Q:\\e" + std::to_wstring(i % 10) + L";";
    path += Repeat(L';', 32767 - path.size() - last.size());
    return path + last;
}

CaseEnvironment Given(std::vector<std::wstring> given)
{
    return {std::move(given), std::nullopt};
}

CaseEnvironment HundredThousandVariables(const Places& places)
{
    // Every tenth name comes back at the end in lower case: the earlier one is dropped and
    // the later one keeps its place and value.
    CaseEnvironment environment;
    std::vector<std::wstring>& given = environment.given;
    std::vector<std::wstring> merged = {L"PATH=" + places.root + L"\\sys"};
    given = merged;
    for (int i = 0; i < 100000; ++i) {
        wchar_t entry[40];
        swprintf(entry, 40, L"VARIABLE%06d=value %06d", i, i);
        given.push_back(entry);
        if (i % 10 != 0)
            merged.push_back(entry);
    }
    for (int i = 0; i < 100000; i += 10) {
        wchar_t entry[40];
        swprintf(entry, 40, L"variable%06d=late", i);
        given.push_back(entry);
        merged.push_back(entry);
    }
    environment.childGets = merged;
    return environment;
}

const std::vector<HostileCase> kHostileCases = {
    {"HundredThousandVariables", {{kSystemCopy, Plant::StandIn}}, HundredThousandVariables, Outcome::Started},
    {"VariableOfMaximumLength", {{kSystemCopy, Plant::StandIn}},
     [](const Places& p) {
         std::vector<std::wstring> given = {L"Before=1", L"LONG=" + Repeat(L'x', 32767),
                                            L"PATH=" + p.root + L"\\sys", L"After=2"};
         return CaseEnvironment{given, given};
     },
     Outcome::Started},
    {"EntriesWithoutEquals", {{kSystemCopy, Plant::StandIn}},
     [](const Places& p) {
         // A stray "Path" after the real PATH neither hides it nor is lost.
         std::vector<std::wstring> given = {L"JustAName", L"PATH=" + p.root + L"\\sys", L"Path", L"=C:", L"JustAName"};
         return CaseEnvironment{given, given};
     },
     Outcome::Started},
    {"MaximalPathOfShortEntries", {{kSystemCopy, Plant::StandIn}},
     [](const Places& p) { return Given({L"PATH=" + MaximalPath(p.root + L"\\sys")}); }, Outcome::Started},
    {"EntryLongerThanMaxPath", {{kLongProgram.c_str(), Plant::StandIn}},
     [](const Places& p) { return Given({L"PATH=" + p.root + L"\\" + LongDirectory()}); },
     Outcome::StartedOrNothing, kLongProgram},
    {"ExtendedLengthEntry", {{kSystemCopy, Plant::StandIn}},
     [](const Places& p) { return Given({L"PATH=\\\\?\\" + p.root + L"\\sys"}); }, Outcome::Started},
    {"ServerShareEntry", {},
     [](const Places& p) { return Given({L"PATH=" + p.uncShare}); }, Outcome::Started, L"{unc}\\rundll32.exe"},
    {"EntryNamingAFile", {{kSystemCopy, Plant::StandIn}},
     [](const Places& p) { return Given({L"PATH=" + p.root + L"\\sys\\rundll32.exe;" + p.root + L"\\sys"}); },
     Outcome::Started},
    {"DanglingLinks", {{kSystemCopy, Plant::StandIn}},
     [](const Places& p) {
         return Given({L"PATH=" + p.unixFixture + L"\\dangling-directory;" + p.unixFixture + L"\\dangling-program;" +
                       p.root + L"\\sys"});
     },
     Outcome::Started},
    {"UnreadableDirectory", {{kSystemCopy, Plant::StandIn}},
     [](const Places& p) { return Given({L"PATH=" + p.unixFixture + L"\\unreadable;" + p.root + L"\\sys"}); },
     Outcome::Started, kSystemCopy, false, true},
    {"EmptyProgram", {{kSystemCopy, Plant::EmptyFile}},
     [](const Places& p) { return Given({L"PATH=" + p.root + L"\\sys"}); }, Outcome::NothingStarted},
    {"ProgramHeldOpenWithoutSharing", {{kSystemCopy, Plant::StandIn}},
     [](const Places& p) { return Given({L"PATH=" + p.root + L"\\sys"}); }, Outcome::NothingStarted, kSystemCopy,
     true},
    {"NoDefaultCurrentDirectoryInUpperCase", {{L"work\\rundll32.exe", Plant::StandIn}, {kSystemCopy, Plant::StandIn}},
     [](const Places& p) {
         return Given({L"NODEFAULTCURRENTDIRECTORYINEXEPATH=", L"PATH=" + p.root + L"\\sys"});
     },
     Outcome::Started},
    {"NoDefaultCurrentDirectoryInLowerCase", {{L"work\\rundll32.exe", Plant::StandIn}, {kSystemCopy, Plant::StandIn}},
     [](const Places& p) {
         return Given({L"nodefaultcurrentdirectoryinexepath=1", L"PATH=" + p.root + L"\\sys"});
     },
     Outcome::Started},
};

void PrintTo(const HostileCase& c, std::ostream* out)
{
    *out << c.name;
}

// A Unix path as Wine's drive Z: shows it.
std::wstring FromUnix(const std::wstring& path)
{
    std::wstring windows = L"Z:" + path;
    for (wchar_t& c : windows) {
        if (c == L'/')
            c = L'\\';
    }
    return windows;
}

std::wstring Variable(const wchar_t* name)
{
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length < 32768 ? std::wstring(value, length) : std::wstring();
}

class Hostile : public testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, ExitsPromptlyAndStartsOnlyTheRightCopy)
{
    const HostileCase& c = GetParam();
    // Set by CTest: the Unix-side fixture, and the Wine prefix, whose dosdevices\unc directory
    // serves \\server\share paths.
    const std::wstring unixFixture = Variable(L"LAUNCHER_TEST_UNIX_FIXTURE");
    const std::wstring prefix = Variable(L"WINEPREFIX");
    if (c.needsUnreadableDirectory && !unixFixture.empty() &&
        GetFileAttributesW(FromUnix(unixFixture + L"/unreadable/rundll32.exe").c_str()) != INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "this run can read a directory with mode 000 (root, not run by without_file_override.sh)";

    Fixture fixture(c.files);
    const std::wstring server = L"launcher-test-" + std::to_wstring(GetCurrentProcessId());
    std::optional<ScratchDirectory> shareDirectory;
    if (c.started.starts_with(L"{unc}")) {
        ASSERT_FALSE(prefix.empty()) << "WINEPREFIX is not set";
        shareDirectory.emplace(FromUnix(prefix + L"/dosdevices/unc/") + server + L"\\share");
        ASSERT_TRUE(PlantFile(shareDirectory->path + L"\\rundll32.exe", Plant::StandIn, L""));
    }
    const Places places{fixture.root(), FromUnix(unixFixture), L"\\\\" + server + L"\\share"};

    const CaseEnvironment environment = c.environment(places);
    LaunchSettings settings;
    settings.currentDirectory = fixture.root() + L"\\work";
    settings.environment = {L"STANDIN_REPORT=" + fixture.reportPath()};
    settings.environment.insert(settings.environment.end(), environment.given.begin(), environment.given.end());

    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.holdProgramOpen) {
        held = CreateFileW((fixture.root() + L"\\" + kSystemCopy).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    const LaunchRun run = StartAndWatch(Launcher(), settings, fixture.reportPath());
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);

    ASSERT_TRUE(run.exited) << "the launcher did not exit within 10 s";
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_LT(run.seconds, 5.0);

    std::cout << "  " << c.name << ": exit status " << run.exitCode << " after " << run.seconds << " s, "
              << (run.report ? "the stand-in ran" : "nothing started") << "\n";
    if (c.outcome == Outcome::NothingStarted || (c.outcome == Outcome::StartedOrNothing && !run.report)) {
        EXPECT_EQ(run.totalProcesses, 1u) << "the launcher started something";
        EXPECT_FALSE(run.report) << "a stand-in ran: " << run.report->Get(L"image");
        return;
    }
    EXPECT_EQ(run.totalProcesses, 2u);
    ASSERT_TRUE(run.report) << "the stand-in did not run";
    std::wstring image = run.report->Get(L"image");
    // Wine 8 names a program started from \\server\share "UNC\server\share\..." in
    // GetModuleFileNameW; Windows gives "\\server\share\...".
    if (image.starts_with(L"UNC\\"))
        image = L"\\" + image.substr(3);
    const std::wstring expected =
        c.started.starts_with(L"{unc}") ? places.uncShare + c.started.substr(5) : fixture.root() + L"\\" + c.started;
    EXPECT_TRUE(SameFile(image, expected)) << image << " is not " << expected;
    EXPECT_EQ(run.report->Get(L"commandLine"), ExpectedCommandLine());
    if (environment.childGets) {
        std::vector<std::wstring> expectedEnvironment = {settings.environment.front()};
        expectedEnvironment.insert(expectedEnvironment.end(), environment.childGets->begin(),
                                   environment.childGets->end());
        const std::vector<std::wstring> received = WithoutWineAdditions(run.report->Environment());
        EXPECT_EQ(received.size(), expectedEnvironment.size());
        EXPECT_TRUE(received == expectedEnvironment) << "the child's environment differs from the merged one";
    }
}

INSTANTIATE_TEST_SUITE_P(Launcher, Hostile, testing::ValuesIn(kHostileCases),
                         [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

}  // namespace
