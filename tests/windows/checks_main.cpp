// The Windows checks' entry point, for `make test` under Wine and for the check kit on Windows:
//   windows_tests.exe [GoogleTest flags] [--report=FILE] [--signed] [LAUNCHER]
// LAUNCHER is the launcher under test; without it, the one beside this program. Anything
// that is not a 64-bit Windows image is refused with a message and status 2 before any check
// runs. Before the checks, one line says how Windows judges the launcher's signature on this
// machine (launcher_signature.h); with --signed, a launcher whose signature Windows does not
// trust, or that has none, fails one more check, Signature.TrustedByWindows.
// After the checks, one closing line counts them: "N passed, N failed, N skipped", and
// the exit status is 0 only when none failed. With --report, a JUnit report goes to FILE;
// should it not be written, that is said before the closing line, and the status still
// depends on the checks alone.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "launcher_run.h"
#include "launcher_signature.h"

namespace {

// Why `path` cannot be the launcher under test, or empty if it can: it must be a file holding
// a PE image for x86-64.
std::wstring WhyNotALauncher(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return L"there is no such file";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return L"it is a folder";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return L"it cannot be read (error " + std::to_wstring(GetLastError()) + L")";
    unsigned char header[4096] = {};
    DWORD read = 0;
    ReadFile(file, header, sizeof(header), &read, nullptr);
    CloseHandle(file);
    const auto at = [&](DWORD offset, DWORD size) {
        DWORD value = 0;
        for (DWORD i = size; i-- > 0;)
            value = (value << 8) | header[offset + i];
        return value;
    };
    if (read < 64 || header[0] != 'M' || header[1] != 'Z')
        return L"it is not a Windows image";
    const DWORD pe = at(60, 4);
    if (pe > read - 6 || at(pe, 4) != 0x00004550)
        return L"it is not a Windows image";
    if (at(pe + 4, 2) != 0x8664)
        return L"it is a Windows image, but not for x64";
    return {};
}

// `text` (UTF-8) as XML character data or attribute value. Control characters that XML 1.0
// cannot carry become '?'.
std::string XmlEscaped(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        case '\t': escaped += "&#x9;"; break;
        case '\n': escaped += "&#xA;"; break;
        case '\r': escaped += "&#xD;"; break;
        default: escaped += static_cast<unsigned char>(c) < 0x20 ? '?' : c; break;
        }
    }
    return escaped;
}

std::string Seconds(testing::TimeInMillis milliseconds)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", static_cast<double>(milliseconds) / 1000);
    return text;
}

// The checks that ran, in the JUnit form that CI and test dashboards read.
std::string JUnitReport(const testing::UnitTest& unit)
{
    std::string suites;
    int total = 0;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        std::string cases;
        int tests = 0, failures = 0, skipped = 0;
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& info = *suite.GetTestInfo(t);
            if (!info.should_run())
                continue;
            const testing::TestResult& result = *info.result();
            ++tests;
            cases += "    <testcase name=\"" + XmlEscaped(info.name()) + "\" classname=\"" + XmlEscaped(suite.name()) +
                     "\" time=\"" + Seconds(result.elapsed_time()) + "\"";
            std::string details;
            for (int p = 0; p < result.total_part_count(); ++p) {
                const testing::TestPartResult& part = result.GetTestPartResult(p);
                if (part.failed()) {
                    const std::string where = part.file_name() ? std::string(part.file_name()) + ":" +
                                                                     std::to_string(part.line_number()) + "\n"
                                                               : std::string();
                    details += "      <failure message=\"" + XmlEscaped(part.summary()) + "\">" +
                               XmlEscaped(where + part.message()) + "</failure>\n";
                } else if (part.skipped()) {
                    details += "      <skipped message=\"" + XmlEscaped(part.message()) + "\"/>\n";
                }
            }
            if (result.Failed())
                ++failures;
            else if (result.Skipped())
                ++skipped;
            cases += details.empty() ? "/>\n" : ">\n" + details + "    </testcase>\n";
        }
        if (tests == 0)
            continue;
        total += tests;
        suites += "  <testsuite name=\"" + XmlEscaped(suite.name()) + "\" tests=\"" + std::to_string(tests) +
                  "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
                  std::to_string(skipped) + "\" time=\"" + Seconds(suite.elapsed_time()) + "\">\n" + cases +
                  "  </testsuite>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"" + std::to_string(total) +
           "\" failures=\"" + std::to_string(unit.failed_test_count()) + "\" errors=\"0\" skipped=\"" +
           std::to_string(unit.skipped_test_count()) + "\" time=\"" + Seconds(unit.elapsed_time()) +
           "\" name=\"AllTests\">\n" + suites + "</testsuites>\n";
}

// Writes `text` to `path` through the wide-character calls, so that a folder of any name
// takes it (GoogleTest's own --gtest_output reaches the C runtime's ANSI fopen, which cannot
// name a folder outside the ANSI code page). Empty on success, otherwise why not.
std::wstring WriteReport(const std::wstring& path, const std::string& text)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = 0;
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
    } else {
        DWORD written = 0;
        if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size())
            error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
        CloseHandle(file);
    }
    if (error == 0)
        return {};
    wchar_t* message = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::wstring why = L"error " + std::to_wstring(error);
    if (message) {
        std::wstring text(message);
        LocalFree(message);
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
            text.pop_back();
        why += L", " + text;
    }
    return why;
}

// Writes the report, if one was asked for, then prints the closing line that CI and the kit's
// users read.
struct ClosingLine : testing::EmptyTestEventListener {
    explicit ClosingLine(std::wstring report) : reportPath(std::move(report)) {}

    void OnTestProgramEnd(const testing::UnitTest& unit) override
    {
        std::fflush(stdout);
        if (!reportPath.empty()) {
            if (const std::wstring why = WriteReport(reportPath, JUnitReport(unit)); !why.empty()) {
                std::fwprintf(stderr, L"The report could not be written to %ls (%ls).\n", reportPath.c_str(),
                              why.c_str());
                std::fflush(stderr);
            }
        }
        std::printf("%d passed, %d failed, %d skipped\n", unit.successful_test_count(), unit.failed_test_count(),
                    unit.skipped_test_count());
        std::fflush(stdout);
    }

    std::wstring reportPath;
};

// `path` made absolute against the current directory, so that messages name the very file.
std::wstring FullPath(const wchar_t* path)
{
    wchar_t full[32768];
    const DWORD length = GetFullPathNameW(path, 32768, full, nullptr);
    return length > 0 && length < 32768 ? std::wstring(full, length) : std::wstring(path);
}

// With --signed: fails unless WinVerifyTrust trusted the launcher's signature.
struct SignatureCheck : testing::Test {
    explicit SignatureCheck(launcher_test::SignatureVerdict verdict) : verdict(std::move(verdict)) {}

    void TestBody() override
    {
        EXPECT_EQ(verdict.status, 0) << "--signed: Windows does not trust the launcher's signature: "
                                     << launcher_test::DescribeVerdict(verdict);
    }

    launcher_test::SignatureVerdict verdict;
};

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::wstring report;
    const wchar_t* launcherArgument = nullptr;
    bool signedOnly = false;
    const std::wstring reportFlag = L"--report=";
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (argument.rfind(reportFlag, 0) == 0 && argument.size() > reportFlag.size()) {
            report = FullPath(argv[i] + reportFlag.size());
        } else if (argument == L"--signed") {
            signedOnly = true;
        } else if (!launcherArgument && argument.rfind(L"--", 0) != 0) {
            launcherArgument = argv[i];
        } else {
            std::fwprintf(stderr, L"usage: windows_tests.exe [GoogleTest flags] [--report=FILE] [--signed] [LAUNCHER]\n");
            return 2;
        }
    }
    if (launcherArgument)
        launcher_test::SetLauncher(FullPath(launcherArgument));
    const std::wstring launcher = launcher_test::Launcher();
    if (const std::wstring why = WhyNotALauncher(launcher); !why.empty()) {
        std::fwprintf(stderr, L"Cannot check %ls: %ls.\n", launcher.c_str(), why.c_str());
        return 2;
    }
    std::wprintf(L"Checking %ls%ls\n", launcher.c_str(), launcher_test::RunningUnderWine() ? L" under Wine" : L"");
    const launcher_test::SignatureVerdict verdict = launcher_test::VerifySignature(launcher);
    std::wprintf(L"Signature, as WinVerifyTrust judges it with this machine's policy and trust store: %ls\n",
                 launcher_test::DescribeVerdict(verdict).c_str());
    std::fflush(stdout);
    if (signedOnly) {
        testing::RegisterTest("Signature", "TrustedByWindows", nullptr, nullptr, __FILE__, __LINE__,
                              [verdict]() -> testing::Test* { return new SignatureCheck(verdict); });
    }
    testing::UnitTest::GetInstance()->listeners().Append(new ClosingLine(report));
    return RUN_ALL_TESTS();
}
