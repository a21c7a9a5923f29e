// The launcher on desktops nobody controls: huge or malformed environments, broken PATHs,
// unusual path forms and files that are not programs. Every case must end with exit status
// 0, promptly, with only the right copy started or nothing at all.

#include <gtest/gtest.h>

#include <aclapi.h>

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <tuple>

#include "launcher_run.h"

namespace {

using namespace launcher_test;

// Where a case's files live besides the fixture root. The last three are made only for the
// cases that need them, in the form the system allows (see Special).
struct Places {
    std::wstring root;        // the fixture root
    std::wstring links;       // holds dangling-directory and dangling-program\rundll32.exe
    std::wstring unreadable;  // a directory holding rundll32.exe that this account cannot read
    std::wstring uncShare;    // a \\server\share path to a directory holding rundll32.exe
};

// What a case needs beyond planted files. Under Wine these are made on the Unix side (by
// make_unix_fixture.sh, or in the prefix's dosdevices\unc); on Windows in a Windows form:
// NTFS symbolic links, a folder whose ACL denies this account, the \\localhost\C$ share.
// A case whose form this system or account cannot make is skipped, saying why.
enum class Special { None, DanglingLinks, UnreadableDirectory, ServerShare };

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
    Special special = Special::None;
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
    {"NamesDifferingInASurrogatePair", {{kSystemCopy, Plant::StandIn}},
     [](const Places& p) {
         // Windows compares names unit by unit and never folds a surrogate pair: U+10428 and
         // U+10400 (Deseret small and capital long I) name two variables, and both arrive.
         std::vector<std::wstring> given = {L"XQ\U00010428=small", L"PATH=" + p.root + L"\\sys", L"XQ\U00010400=capital",
                                            L"xq\U00010428=last small"};
         return CaseEnvironment{given, std::vector<std::wstring>(given.begin() + 1, given.end())};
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
     [](const Places& p) { return Given({L"PATH=" + p.uncShare}); }, Outcome::Started, L"{unc}\\rundll32.exe", false,
     Special::ServerShare},
    {"EntryNamingAFile", {{kSystemCopy, Plant::StandIn}},
     [](const Places& p) { return Given({L"PATH=" + p.root + L"\\sys\\rundll32.exe;" + p.root + L"\\sys"}); },
     Outcome::Started},
    {"DanglingLinks", {{kSystemCopy, Plant::StandIn}},
     [](const Places& p) {
         return Given({L"PATH=" + p.links + L"\\dangling-directory;" + p.links + L"\\dangling-program;" + p.root +
                       L"\\sys"});
     },
     Outcome::Started, kSystemCopy, false, Special::DanglingLinks},
    {"UnreadableDirectory", {{kSystemCopy, Plant::StandIn}},
     [](const Places& p) { return Given({L"PATH=" + p.unreadable + L";" + p.root + L"\\sys"}); },
     Outcome::Started, kSystemCopy, false, Special::UnreadableDirectory},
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

// This account's SID, for the ACL of the unreadable folder.
std::optional<std::vector<BYTE>> AccountSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return std::nullopt;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const bool known = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!known)
        return std::nullopt;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// Gives `folder` and everything in it an ACL with one entry for this account, inherited by
// what the folder holds: all access granted, or all denied (`mode`). The owner may always
// change the ACL again, so a denial can be lifted before the fixture is removed.
bool SetOnlyEntry(const std::wstring& folder, ACCESS_MODE mode)
{
    std::optional<std::vector<BYTE>> sid = AccountSid();
    if (!sid)
        return false;
    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = FILE_ALL_ACCESS;
    entry.grfAccessMode = mode;
    entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid->data());
    PACL acl = nullptr;
    if (SetEntriesInAclW(1, &entry, nullptr, &acl) != ERROR_SUCCESS)
        return false;
    std::wstring path = folder;
    const DWORD status = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                               nullptr, acl, nullptr);
    LocalFree(acl);
    return status == ERROR_SUCCESS;
}

// Lifts a folder's denial when the case ends, so that the fixture can be removed.
struct DeniedFolder {
    std::wstring path;
    ~DeniedFolder()
    {
        if (!path.empty())
            SetOnlyEntry(path, GRANT_ACCESS);
    }
};

// Makes a symbolic link at `link` to `target`, which need not exist. Returns why it could
// not, or nothing: this account may lack the right, or the system may only pretend (Wine 8
// reports success and makes nothing).
std::optional<std::string> MakeSymbolicLink(const std::wstring& link, const std::wstring& target, bool directory)
{
    const DWORD kind = directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    // Windows 10 1703 and later let an account without the privilege make links in
    // Developer Mode; older systems refuse the flag itself, so try without it too.
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), kind | 0x2 /* ALLOW_UNPRIVILEGED_CREATE */) &&
        !CreateSymbolicLinkW(link.c_str(), target.c_str(), kind))
        return "this account may not make symbolic links (error " + std::to_string(GetLastError()) +
               "); Developer Mode or SeCreateSymbolicLinkPrivilege allows it";
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(link.c_str(), &data);
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);
    if (find == INVALID_HANDLE_VALUE || !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return "this system reports symbolic links as made but does not make them";
    return std::nullopt;
}

// The case's special places, made as this system allows, or the reason they cannot be made.
struct Prepared {
    Places places;
    std::optional<ScratchDirectory> shareDirectory;  // under Wine: the prefix's dosdevices\unc\...
    DeniedFolder denied;
    std::string skipReason;
};

void PrepareUnderWine(const HostileCase& c, Prepared& prepared)
{
    // Set by CTest: the Unix-side fixture, and the Wine prefix, whose dosdevices\unc directory
    // serves \\server\share paths.
    const std::wstring unixFixture = Variable(L"LAUNCHER_TEST_UNIX_FIXTURE");
    const std::wstring prefix = Variable(L"WINEPREFIX");
    Places& places = prepared.places;
    switch (c.special) {
    case Special::None: break;
    case Special::DanglingLinks:
    case Special::UnreadableDirectory:
        if (unixFixture.empty()) {
            prepared.skipReason = "under Wine this case needs the Unix-side fixture that make test makes "
                                  "(LAUNCHER_TEST_UNIX_FIXTURE)";
            return;
        }
        places.links = FromUnix(unixFixture);
        places.unreadable = FromUnix(unixFixture + L"/unreadable");
        if (c.special == Special::UnreadableDirectory &&
            GetFileAttributesW((places.unreadable + L"\\rundll32.exe").c_str()) != INVALID_FILE_ATTRIBUTES)
            prepared.skipReason = "this run can read a directory with mode 000 (root, not run by without_file_override.sh)";
        break;
    case Special::ServerShare: {
        if (prefix.empty()) {
            prepared.skipReason = "under Wine this case needs WINEPREFIX, whose dosdevices\\unc serves \\\\server\\share";
            return;
        }
        const std::wstring server = L"launcher-test-" + std::to_wstring(GetCurrentProcessId());
        prepared.shareDirectory.emplace(FromUnix(prefix + L"/dosdevices/unc/") + server + L"\\share");
        places.uncShare = L"\\\\" + server + L"\\share";
        if (!PlantFile(prepared.shareDirectory->path + L"\\rundll32.exe", Plant::StandIn, L""))
            prepared.skipReason = "cannot plant the stand-in in the prefix's dosdevices\\unc";
        break;
    }
    }
}

void PrepareOnWindows(const HostileCase& c, Prepared& prepared)
{
    Places& places = prepared.places;
    const std::wstring& root = places.root;
    switch (c.special) {
    case Special::None: break;
    case Special::DanglingLinks:
        places.links = root + L"\\links";
        MakeDirectories(places.links + L"\\dangling-program");
        for (const auto& [link, target, directory] :
             {std::tuple{L"\\dangling-directory", L"\\missing", true},
              std::tuple{L"\\dangling-program\\rundll32.exe", L"\\missing.exe", false}}) {
            if (std::optional<std::string> why = MakeSymbolicLink(places.links + link, root + target, directory)) {
                prepared.skipReason = *why;
                return;
            }
        }
        break;
    case Special::UnreadableDirectory:
        places.unreadable = root + L"\\unreadable";
        if (!PlantFile(places.unreadable + L"\\rundll32.exe", Plant::StandIn, L"") ||
            !SetOnlyEntry(places.unreadable, DENY_ACCESS)) {
            prepared.skipReason = "cannot make a folder whose ACL denies this account (error " +
                                  std::to_string(GetLastError()) + ")";
            return;
        }
        prepared.denied.path = places.unreadable;
        if (GetFileAttributesW((places.unreadable + L"\\rundll32.exe").c_str()) != INVALID_FILE_ATTRIBUTES)
            prepared.skipReason = "this account can still read a folder whose ACL denies it";
        break;
    case Special::ServerShare: {
        // The fixture's drive through the administrative share: \\localhost\C$\...\share.
        const std::wstring local = root + L"\\share";
        if (!PlantFile(local + L"\\rundll32.exe", Plant::StandIn, L"")) {
            prepared.skipReason = "cannot plant the stand-in for the share";
            return;
        }
        places.uncShare = L"\\\\localhost\\" + local.substr(0, 1) + L"$" + local.substr(2);
        if (GetFileAttributesW((places.uncShare + L"\\rundll32.exe").c_str()) == INVALID_FILE_ATTRIBUTES)
            prepared.skipReason = "the administrative share \\\\localhost\\" + std::string(1, char(local[0])) +
                                  "$ does not answer for this account (error " + std::to_string(GetLastError()) + ")";
        break;
    }
    }
}

class Hostile : public testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, ExitsPromptlyAndStartsOnlyTheRightCopy)
{
    const HostileCase& c = GetParam();
    Fixture fixture(c.files);
    Prepared prepared;
    prepared.places.root = fixture.root();
    if (RunningUnderWine())
        PrepareUnderWine(c, prepared);
    else
        PrepareOnWindows(c, prepared);
    if (!prepared.skipReason.empty())
        GTEST_SKIP() << prepared.skipReason;
    const Places& places = prepared.places;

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

    // A hang is a failure; how long the exit took is a figure, printed below and measured by
    // `make bench`, since a wall-clock limit here would fail on a loaded machine, not a slow search.
    ASSERT_TRUE(run.exited) << "the launcher did not exit within 10 s";
    EXPECT_EQ(run.exitCode, 0u);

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
