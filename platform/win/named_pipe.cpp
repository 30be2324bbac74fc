/*
 * Connects to a named pipe as a client and moves bytes over it with blocking calls. When Open
 * reports ERROR_PIPE_BUSY, WaitAvailable can wait for a free instance before the next try. Reads
 * and writes return Win32 error codes, with the byte count passed out separately.
 */
#include "platform/named_pipe.h"

#include <windows.h>

#include "platform/text.h"
#include "platform/win/wide.h"

namespace platform::named_pipe {
namespace {

// FILE_GENERIC_READ | FILE_GENERIC_WRITE without FILE_APPEND_DATA, which on a pipe would ask to
// create a pipe instance.
constexpr DWORD kAccess = 0x12019B;
// CreateFileW heeds the identification level only when SECURITY_SQOS_PRESENT is set.
constexpr DWORD kClientSecurity = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

class HandlePipe final : public Pipe {
  public:
    explicit HandlePipe(HANDLE handle) : m_handle(handle) {}
    ~HandlePipe() override { CloseHandle(m_handle); }

    bool ServerProcessId(uint32_t& pid) override {
        ULONG id = 0;
        if (!GetNamedPipeServerProcessId(m_handle, &id)) return false;
        pid = id;
        return true;
    }

    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t& done) override {
        DWORD written = 0;
        BOOL ok = WriteFile(m_handle, data, size, &written, nullptr);
        done = written;
        return ok ? ERROR_SUCCESS : GetLastError();
    }

    // Blocks until the server sends something and may return fewer bytes than asked, so callers
    // must use `done`.
    uint32_t Read(uint8_t* buffer, uint32_t size, uint32_t& done) override {
        DWORD got = 0;
        BOOL ok = ReadFile(m_handle, buffer, size, &got, nullptr);
        done = got;
        return ok ? ERROR_SUCCESS : GetLastError();
    }

    // Called from another thread, it makes a blocked Read or Write return with
    // ERROR_OPERATION_ABORTED; calls begun later are not affected.
    void CancelIo() override { CancelIoEx(m_handle, nullptr); }

  private:
    HANDLE m_handle;
};

}  // namespace

OpenResult Open(std::u16string_view pipeName) {
    // The server may learn who we are, never act as us.
    HANDLE handle = CreateFileW(win::Wide(pipeName).c_str(), kAccess, 0, nullptr, OPEN_EXISTING,
                                kClientSecurity, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {nullptr, GetLastError()};
    return {std::make_unique<HandlePipe>(handle), ERROR_SUCCESS};
}

// Gives no result: another client may take the instance first, so Open has to be tried again
// anyway.
void WaitAvailable(std::u16string_view pipeName, uint32_t timeoutMs) {
    WaitNamedPipeW(win::Wide(pipeName).c_str(), timeoutMs);
}

std::string SocketPathForPipe(std::u16string_view pipeName) {
    return text::Utf16ToUtf8(pipeName);
}

}  // namespace platform::named_pipe
