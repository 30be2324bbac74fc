#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The client end of a named pipe, with Win32 error codes.
//   Windows: CreateFileW(name, 0x12019B, no sharing, OPEN_EXISTING, synchronous, with
//            SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION: the server cannot impersonate us),
//            WaitNamedPipeW, GetNamedPipeServerProcessId, CancelIoEx.
//   POSIX:   a Unix-domain stream socket at SocketPathForPipe(name); the peer's pid from
//            SO_PEERCRED; cancelling shuts the socket down, after which blocked and later reads and
//            writes report ERROR_OPERATION_ABORTED (995). A full listen backlog reports
//            ERROR_PIPE_BUSY (231); no listener, ERROR_FILE_NOT_FOUND (2).
namespace platform::named_pipe {

class Pipe {
  public:
    virtual ~Pipe() = default;
    // The process serving the pipe; false when it cannot be read.
    virtual bool ServerProcessId(uint32_t& pid) = 0;
    // One WriteFile / ReadFile: returns 0 or the Win32 error; `done` is the byte count.
    virtual uint32_t Write(const uint8_t* data, uint32_t size, uint32_t& done) = 0;
    virtual uint32_t Read(uint8_t* buffer, uint32_t size, uint32_t& done) = 0;
    // Ends I/O that is blocked now (on POSIX also I/O started later; on Windows a caller repeats
    // it for that). Callable from any thread while the pipe is open; the caller makes sure it is
    // not closed meanwhile.
    virtual void CancelIo() = 0;
};

struct OpenResult {
    std::unique_ptr<Pipe> pipe;  // null when opening failed
    uint32_t error = 0;
};

OpenResult Open(std::u16string_view pipeName);
// Waits until an instance of the pipe may be free, at most `timeoutMs`; the result is not telling.
void WaitAvailable(std::u16string_view pipeName, uint32_t timeoutMs);

// POSIX: where a pipe name lives as a socket: the per-user runtime folder
// (single_instance::RuntimeFolder) + "/halvenor-pipes/" + the name's last "\" part; empty when
// there is no such folder. Open refuses (access denied) a "halvenor-pipes" that is a link, or that
// someone other than us or root owns or may write to. Windows: the name itself.
std::string SocketPathForPipe(std::u16string_view pipeName);

}  // namespace platform::named_pipe
