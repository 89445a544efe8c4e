// Closing the programs that run from a folder, with real helper programs
// started from copies placed in and around that folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>
#include <tlhelp32.h>

#include <memory>
#include <string>

#include "installer/CloseProcesses.h"
#include "platform/exceptions.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/win_process.h"

using namespace qv;
using testsupport::RunningProcess;

namespace {

constexpr DWORD kStillActive = STILL_ACTIVE;

// The size field of the wide process entry names the layout the caller
// has: 556 bytes in 32-bit code, as shipped, and 568 in 64-bit code.
static_assert(sizeof(PROCESSENTRY32W) == (sizeof(void*) == 4 ? 556 : 568));

class CloseProcessesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = temp_.Folder();
        app_ = root_ + L"App\\";
        ASSERT_TRUE(CreateDirectoryW(app_.c_str(), nullptr));
    }
    void TearDown() override {
        helpers_.clear(); // terminates whatever is still running, before its folder goes
    }

    // Copies the helper to Folder\Name, starts it in Mode and waits until its
    // window exists.
    RunningProcess& Start(const std::wstring& folder, const std::wstring& name,
                          const std::string& mode, const wchar_t* helper = L"close_helper.exe") {
        CreateDirectoryW(folder.c_str(), nullptr);
        const std::wstring exe = folder + name;
        EXPECT_TRUE(CopyFileW((testsupport::ExeFolder() + helper).c_str(), exe.c_str(), FALSE));
        const std::string event = "qv_close_ready_" + std::to_string(GetCurrentProcessId()) + "_" +
                                  std::to_string(helpers_.size());
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
        helpers_.push_back(std::make_unique<RunningProcess>());
        RunningProcess& p = *helpers_.back();
        EXPECT_TRUE(p.Start(exe, std::wstring(mode.begin(), mode.end()) + L" " +
                                     std::wstring(event.begin(), event.end())));
        const HANDLE both[2] = {ready, p.Handle()};
        EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 30000), WAIT_OBJECT_0)
            << "helper did not come up";
        CloseHandle(ready);
        return p;
    }

    static DWORD ExitCode(RunningProcess& p) {
        DWORD code = kStillActive;
        GetExitCodeProcess(p.Handle(), &code);
        return code;
    }

    testsupport::TempDir temp_{"close"};
    std::wstring root_, app_;
    std::vector<std::unique_ptr<RunningProcess>> helpers_;
};

TEST_F(CloseProcessesTest, ProgramsThatCloseEndTheWaitEarly) {
    RunningProcess& top = Start(app_, L"top.exe", "window");
    RunningProcess& sub = Start(app_ + L"bin\\", L"sub.exe", "window");
    // Its folder's name only begins with the installation folder's name.
    RunningProcess& sibling = Start(root_ + L"App2\\", L"sibling.exe", "window");

    const DWORD start = GetTickCount();
    // Letter case of the folder does not matter for ASCII letters.
    CloseProcessesInFolder(UpperAscii(FromWide(app_.substr(0, app_.size() - 1))),
                           cmGracefulThenKill, 60000);
    const DWORD elapsed = GetTickCount() - start;

    DWORD code = kStillActive;
    ASSERT_TRUE(top.Wait(0, code));
    EXPECT_EQ(code, 0u) << "closed itself, not terminated";
    ASSERT_TRUE(sub.Wait(0, code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(ExitCode(sibling), kStillActive);
    // Both waits ended with the programs, far inside their 60 s allowance.
    EXPECT_LT(elapsed, 30000u);
}

// A program that ignores the close request, and one without a visible
// window, which gets none (a request would end it with code 0): both outlive
// a graceful close and are terminated (code 1) only where that is allowed.
TEST_F(CloseProcessesTest, ProgramsThatStayAreTerminatedOnlyWhenAllowed) {
    const struct {
        const wchar_t* name;
        const char* mode;
    } cases[] = {{L"stubborn.exe", "stubborn"}, {L"hidden.exe", "hidden"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        RunningProcess& p = Start(app_, c.name, c.mode);

        CloseProcessesInFolder(FromWide(app_), cmGracefulOnly, 300);
        EXPECT_EQ(ExitCode(p), kStillActive);

        CloseProcessesInFolder(FromWide(app_), cmGracefulThenKill, 300);
        DWORD code = 0;
        ASSERT_TRUE(p.Wait(5000, code));
        EXPECT_EQ(code, 1u);
    }
}

TEST_F(CloseProcessesTest, CallerInsideTheFolderIsNotTerminated) {
    RunningProcess& other = Start(app_, L"other.exe", "window");
    RunningProcess& caller = Start(app_, L"caller.exe", "self");

    DWORD code = kStillActive;
    ASSERT_TRUE(caller.Wait(30000, code));
    EXPECT_EQ(code, 0u) << "the caller was terminated";
    ASSERT_TRUE(other.Wait(0, code)) << "the caller did not close its neighbour";
    EXPECT_EQ(code, 0u);
}

#ifndef _WIN64
// The shipped installer is a 32-bit program; the programs it has to close
// on 64-bit Windows are often 64-bit ones. The snapshot, the image path, the
// window enumeration and the termination all reach across.
TEST_F(CloseProcessesTest, SixtyFourBitProgramsAreClosedToo) {
    if (!testsupport::RunsUnderWow64())
        GTEST_SKIP() << "no 64-bit programs on 32-bit Windows";
    RunningProcess& polite = Start(app_, L"polite64.exe", "window", L"close_helper64.exe");
    RunningProcess& stubborn =
        Start(app_ + L"bin\\", L"stubborn64.exe", "stubborn", L"close_helper64.exe");
    BOOL wow64 = TRUE;
    ASSERT_TRUE(IsWow64Process(polite.Handle(), &wow64));
    ASSERT_FALSE(wow64) << "the helper is not a 64-bit program";

    CloseProcessesInFolder(FromWide(app_), cmGracefulThenKill, 2000);

    DWORD code = kStillActive;
    ASSERT_TRUE(polite.Wait(0, code));
    EXPECT_EQ(code, 0u) << "closed itself, not terminated";
    ASSERT_TRUE(stubborn.Wait(0, code));
    EXPECT_EQ(code, 1u);
}
#endif

TEST(IsPathInFolder, Table) {
    const struct {
        const char16_t* path;
        const char16_t* folder;
        bool inside;
    } rows[] = {
        {u"C:\\App\\prog.exe", u"c:\\app", true},
        {u"c:\\app\\BIN\\x.exe", u"C:\\APP\\", true},
        {u"C:\\App", u"C:\\App", true},
        {u"C:\\Application\\x.exe", u"C:\\App", false},
        {u"C:\\App2\\x.exe", u"C:\\App\\", false},
        {u"C:\\Other\\..\\App\\x.exe", u"C:\\App", true},
        {u"C:\\App\\..\\Other\\x.exe", u"C:\\App", false},
        {u"C:\\App\\.\\x.exe", u"C:\\App\\.", true},
        {u"C:/App/x.exe", u"C:\\App", true},
        {u"C:\\Zółw\\x.exe", u"C:\\Zółw", true},
        {u"C:\\ZÓŁW\\x.exe", u"C:\\zółw", false}, // only ASCII letters are folded
        {u"C:\\App\\x.exe", u"", false},
        {u"\\\\server\\share\\x.exe", u"", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IsPathInFolder(row.path, row.folder), row.inside)
            << ToUtf8(row.path) << " in " << ToUtf8(row.folder);
}

UString ShellFolder(int csidl) {
    wchar_t buf[MAX_PATH + 1] = {};
    SHGetSpecialFolderPathW(nullptr, buf, csidl, FALSE);
    return FromWide(buf);
}

// An installation folder read as a drive root or a system folder would
// close and terminate programs all over the machine: refused before any
// process is looked at. Folders inside them are ordinary.
TEST(SystemWideFolders, AreRefused) {
    const UString programFiles = ShellFolder(CSIDL_PROGRAM_FILES);
    const UString programFilesX86 = ShellFolder(CSIDL_PROGRAM_FILESX86);
    const UString windows = ShellFolder(CSIDL_WINDOWS);
    ASSERT_FALSE(programFiles.empty());
    const struct {
        UString folder;
        bool refused;
    } rows[] = {
        {u"C:\\", true},
        {u"c:\\.", true},
        {u"\\\\server\\share\\", true},
        {windows, true},
        {UpperAscii(windows) + u"\\", true},
        {ShellFolder(CSIDL_SYSTEM), true},
        {programFiles + u"\\", true},
        {programFilesX86, true},
        {programFiles + u"\\App\\", false},
        {programFiles + u"\\..\\Program Files\\App", false},
        {windows + u"2", false},
        {u"C:\\Apps\\", false},
        {u"\\\\server\\share\\app\\", false},
        {u"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(ToUtf8(row.folder));
        EXPECT_EQ(IsSystemWideFolder(row.folder), row.refused);
        if (!row.refused)
            continue;
        try {
            CloseProcessesInFolder(row.folder, cmGracefulThenKill, 0);
            ADD_FAILURE() << "not refused";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"Katalog \"" + row.folder +
                                       u"\" jest katalogiem systemowym; działające w nim "
                                       u"programy nie zostaną zamknięte.");
        }
    }
}

} // namespace
