// The Windows checks' entry point, for `make test` under Wine and for the check kit on Windows:
//   windows_tests.exe [GoogleTest flags] [LAUNCHER]
// LAUNCHER is the launcher under test; without it, the one beside this program. Anything
// that is not a 64-bit Windows image is refused with a message and status 2 before any check
// runs. After the checks, one closing line counts them: "N passed, N failed, N skipped".

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "launcher_run.h"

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

// Prints the closing line that CI and the kit's users read.
struct ClosingLine : testing::EmptyTestEventListener {
    void OnTestProgramEnd(const testing::UnitTest& unit) override
    {
        std::printf("%d passed, %d failed, %d skipped\n", unit.successful_test_count(), unit.failed_test_count(),
                    unit.skipped_test_count());
        std::fflush(stdout);
    }
};

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc > 2) {
        std::fwprintf(stderr, L"usage: windows_tests.exe [GoogleTest flags] [LAUNCHER]\n");
        return 2;
    }
    if (argc == 2) {
        wchar_t full[32768];
        const DWORD length = GetFullPathNameW(argv[1], 32768, full, nullptr);
        launcher_test::SetLauncher(length > 0 && length < 32768 ? std::wstring(full, length) : argv[1]);
    }
    const std::wstring launcher = launcher_test::Launcher();
    if (const std::wstring why = WhyNotALauncher(launcher); !why.empty()) {
        std::fwprintf(stderr, L"Cannot check %ls: %ls.\n", launcher.c_str(), why.c_str());
        return 2;
    }
    std::wprintf(L"Checking %ls%ls\n", launcher.c_str(), launcher_test::RunningUnderWine() ? L" under Wine" : L"");
    std::fflush(stdout);
    testing::UnitTest::GetInstance()->listeners().Append(new ClosingLine);
    return RUN_ALL_TESTS();
}
