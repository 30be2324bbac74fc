#include <gmock/gmock.h>

#include <windows.h>

#include <string>

#include "runner/diagnostics_report.h"
#include "support/temp_dir.h"

using namespace runner;

namespace {

std::string ReadSz(const wchar_t* name) {
    wchar_t buffer[256] = {};
    DWORD size = sizeof(buffer);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", name,
                     RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
        return "";
    }
    std::string text;
    for (const wchar_t* p = buffer; *p; ++p) text += static_cast<char>(*p);  // ASCII values
    return text;
}

// Wine names the product and the build but keeps no DisplayVersion: two spaces between them.
TEST(DiagnosticsReportWin, SystemLineFromTheMachinesRegistry) {
    const std::string product = ReadSz(L"ProductName");
    const std::string build = ReadSz(L"CurrentBuild");
    ASSERT_FALSE(product.empty());
    ASSERT_FALSE(build.empty());
    ASSERT_EQ(ReadSz(L"DisplayVersion"), "") << "this Wine has a DisplayVersion";
    EXPECT_EQ(WindowsVersionText(), product + "  (内部版本 " + build + ")");
}

// The core's reader thread keeps core.log open for appending, sharing only reading and
// deleting; the report still reads it, and the writer goes on writing meanwhile.
TEST(DiagnosticsReportWin, ReadsATailWhileAWriterHoldsTheFile) {
    TempDir dir;
    const std::wstring path = (dir.path() / "core.log").wstring();
    HANDLE writer = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writer, "one\r\ntwo\r\n", 10, &written, nullptr));

    const std::u16string wide(path.begin(), path.end());
    FileTail tail = ReadFileTail(wide, kLogTailBytes);
    EXPECT_TRUE(tail.ok) << tail.error;
    EXPECT_EQ(tail.data, "one\r\ntwo\r\n");

    ASSERT_TRUE(WriteFile(writer, "three\r\n", 7, &written, nullptr));
    tail = ReadFileTail(wide, 9);
    EXPECT_TRUE(tail.ok) << tail.error;
    EXPECT_EQ(tail.data, "\r\nthree\r\n");
    CloseHandle(writer);
}

}  // namespace
