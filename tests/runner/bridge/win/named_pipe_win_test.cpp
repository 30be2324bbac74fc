/*
 * Tests the pipe and service wrappers against the operating system, then the server identity check
 * that builds on both. A small server on a thread of the test process plays the far end of each
 * pipe, so the server's process ID is the test's own. The client has to open the pipe and finish
 * its exchange before the server's thread can be joined. Error codes are compared as plain Win32
 * numbers.
 */
#include <windows.h>
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/named_pipe.h"
#include "platform/service_query.h"
#include "runner/bridge/helper_client.h"
#include "runner/bridge/pipe_names.h"

using namespace runner::bridge;

namespace {

using namespace std::chrono_literals;
namespace named_pipe = platform::named_pipe;
namespace service_query = platform::service_query;

const std::u16string kNoSuchService = u"HalvenorTestNoSuchService";

// The suite shares one wineserver, so every pipe gets a name of its own.
std::u16string UniquePipeName() {
    // The process ID keeps test processes apart, and the counter keeps calls within one process
    // apart. The name is pure ASCII, so widening it character by character is exact.
    static std::atomic<int> counter{0};
    std::string name = "\\\\.\\pipe\\halvenor-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(counter++);
    return std::u16string(name.begin(), name.end());
}

// wchar_t has 16 bits on Windows, so copying unit by unit leaves surrogate pairs intact.
std::wstring Wide(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}

// One pipe instance served by its own thread: it takes one client, reads up to a line feed and
// answers `reply` plus a line feed, or, without a reply, reads on until the client leaves.
class OneInstanceServer {
  public:
    OneInstanceServer(const std::u16string& name, std::optional<std::string> reply) {
        // The instance limit of 1 is what makes a second open report a busy pipe. The pipe is
        // created before the thread starts, so a client can open it as soon as the constructor
        // returns, even if Serve has not reached ConnectNamedPipe yet.
        m_handle = CreateNamedPipeW(Wide(name).c_str(), PIPE_ACCESS_DUPLEX,
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536,
                                    65536, 0, nullptr);
        if (m_handle != INVALID_HANDLE_VALUE) {
            m_thread = std::thread([this, reply] { Serve(reply); });
        }
    }
    ~OneInstanceServer() {
        // The thread uses the handle, so it is joined before the handle is closed. The join ends
        // only after a client has come and its exchange is over. A client pipe declared after the
        // server is destroyed first, which ends a read that is still waiting.
        if (m_thread.joinable()) m_thread.join();
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    }
    bool created() const { return m_handle != INVALID_HANDLE_VALUE; }
    // What the client wrote; valid once the client has left.
    std::string Received() {
        // Joining first means that the thread has finished writing m_received, so no lock is
        // needed. A second call finds nothing to join and returns the same text.
        if (m_thread.joinable()) m_thread.join();
        return m_received;
    }

  private:
    void Serve(const std::optional<std::string>& reply) {
        // ERROR_PIPE_CONNECTED means that the client came in between the creation of the pipe and
        // this call, which counts as connected.
        if (!ConnectNamedPipe(m_handle, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
        char byte = 0;
        DWORD got = 0;
        bool line = false;
        while (ReadFile(m_handle, &byte, 1, &got, nullptr) && got == 1) {
            // With a reply set, the line feed ends the request and is not stored, so "ping\n" is
            // kept as "ping". Without one, line feeds are stored like other bytes and the loop
            // runs until the read fails because the client has closed its end.
            if (byte == '\n' && reply) {
                line = true;
                break;
            }
            m_received += byte;
        }
        if (line) {
            const std::string answer = *reply + "\n";
            DWORD written = 0;
            WriteFile(m_handle, answer.data(), DWORD(answer.size()), &written, nullptr);
            // Waits until the client has read the answer. DisconnectNamedPipe discards unread
            // data, so without this the client could lose the reply.
            FlushFileBuffers(m_handle);
        }
        DisconnectNamedPipe(m_handle);
    }

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    std::string m_received;
    std::thread m_thread;
};

// Reads one byte at a time so that nothing after the line feed is consumed. An error or an empty
// read also ends the line, and what was read so far is returned.
std::string ReadLine(named_pipe::Pipe& pipe) {
    std::string line;
    uint8_t byte = 0;
    uint32_t done = 0;
    while (pipe.Read(&byte, 1, done) == 0 && done == 1 && byte != '\n') line += char(byte);
    return line;
}

TEST(NamedPipeWin, OpensReadsTheServerPidAndCarriesALineEachWay) {
    const std::u16string name = UniquePipeName();
    OneInstanceServer server(name, "pong");
    ASSERT_TRUE(server.created());
    named_pipe::OpenResult opened = named_pipe::Open(name);
    ASSERT_NE(opened.pipe, nullptr) << opened.error;
    EXPECT_EQ(opened.error, 0u);

    uint32_t pid = 0;
    ASSERT_TRUE(opened.pipe->ServerProcessId(pid));
    EXPECT_EQ(pid, GetCurrentProcessId());

    const std::string ping = "ping\n";
    uint32_t written = 0;
    EXPECT_EQ(opened.pipe->Write(reinterpret_cast<const uint8_t*>(ping.data()), 5, written), 0u);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(ReadLine(*opened.pipe), "pong");
    opened.pipe.reset();
    EXPECT_EQ(server.Received(), "ping");
}

TEST(NamedPipeWin, MissingPipeIsFileNotFound) {
    named_pipe::OpenResult opened = named_pipe::Open(UniquePipeName());
    EXPECT_EQ(opened.pipe, nullptr);
    EXPECT_EQ(opened.error, 2u);
}

TEST(NamedPipeWin, TakenOnlyInstanceIsBusy) {
    const std::u16string name = UniquePipeName();
    // Without a reply the server keeps reading until its client leaves, so `first` holds the only
    // instance while the second open is tried.
    OneInstanceServer server(name, std::nullopt);
    ASSERT_TRUE(server.created());
    named_pipe::OpenResult first = named_pipe::Open(name);
    ASSERT_NE(first.pipe, nullptr) << first.error;
    named_pipe::OpenResult second = named_pipe::Open(name);
    EXPECT_EQ(second.pipe, nullptr);
    EXPECT_EQ(second.error, 231u);
}

// CancelIoEx ends only I/O that is pending, so it is repeated until the read has ended, as the
// deadline guard does.
TEST(NamedPipeWin, CancelIoFromAnotherThreadEndsABlockedRead) {
    const std::u16string name = UniquePipeName();
    // The server answers only after a full line, and this test never writes one, so the client's
    // read stays blocked until it is cancelled.
    OneInstanceServer server(name, "never sent");
    ASSERT_TRUE(server.created());
    named_pipe::OpenResult opened = named_pipe::Open(name);
    ASSERT_NE(opened.pipe, nullptr) << opened.error;

    auto read = std::async(std::launch::async, [&] {
        uint8_t buffer[16];
        uint32_t done = 0;
        return opened.pipe->Read(buffer, sizeof(buffer), done);
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (read.wait_for(20ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        opened.pipe->CancelIo();
    }
    ASSERT_EQ(read.wait_for(0s), std::future_status::ready);
    // 995 is ERROR_OPERATION_ABORTED, the result of I/O that was cancelled.
    EXPECT_EQ(read.get(), 995u);
}

TEST(ServiceQueryWin, UnknownServiceDoesNotExist) {
    service_query::Status status = service_query::QueryStatus(kNoSuchService);
    // Opening the manager and opening the service are separate steps. An unknown name passes the
    // first and fails the second with 1060, so no status or config can be queried. The combined
    // Query has to report the same.
    EXPECT_TRUE(status.managerOpened);
    EXPECT_FALSE(status.serviceOpened);
    EXPECT_EQ(status.openError, 1060u);
    EXPECT_FALSE(status.statusQueried);
    EXPECT_FALSE(service_query::QueryConfig(kNoSuchService).queried);
    const service_query::Facts facts = service_query::Query(kNoSuchService);
    EXPECT_TRUE(facts.status.managerOpened);
    EXPECT_EQ(facts.status.openError, 1060u);
    EXPECT_FALSE(facts.status.statusQueried);
    EXPECT_FALSE(facts.config.queried);
}

// Plug and Play runs as LocalSystem under Wine and on Windows. Wine starts it on demand, so the
// test starts it when it may.
TEST(ServiceQueryWin, RunningSystemServiceHasAPidAndTheLocalSystemAccount) {
    // A refused open or a failed start does not end the test, as the service may be running
    // already. The polling below decides.
    if (SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)) {
        if (SC_HANDLE service = OpenServiceW(manager, L"PlugPlay", SERVICE_START)) {
            StartServiceW(service, 0, nullptr);
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
    }
    service_query::Status status;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The status is queried at least once, and `status` keeps the last result whether the loop
    // ends by success or by the deadline.
    do {
        status = service_query::QueryStatus(u"PlugPlay");
        if (status.currentState == service_query::kStateRunning) break;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);

    ASSERT_TRUE(status.statusQueried);
    EXPECT_EQ(status.currentState, service_query::kStateRunning);
    ASSERT_NE(status.processId, 0u);
    // The limited query right is enough here, since the handle only proves that the process ID
    // belongs to an existing process.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, status.processId);
    EXPECT_NE(process, nullptr) << "the service's pid names no process";
    if (process) CloseHandle(process);

    service_query::Config config = service_query::QueryConfig(u"PlugPlay");
    ASSERT_TRUE(config.queried);
    EXPECT_TRUE(IsLocalSystemAccount(config.account)) << config.account;

    // Both from one open of the service.
    const service_query::Facts facts = service_query::Query(u"PlugPlay");
    EXPECT_TRUE(facts.status.statusQueried);
    EXPECT_EQ(facts.status.processId, status.processId);
    EXPECT_TRUE(facts.config.queried);
    EXPECT_EQ(facts.config.account, config.account);
}

TEST(PipeIdentityWin, OwnPipeWithAnUnknownServiceIsNotTrusted) {
    const std::u16string name = UniquePipeName();
    {
        OneInstanceServer server(name, std::nullopt);
        ASSERT_TRUE(server.created());
        named_pipe::OpenResult opened = named_pipe::Open(name);
        ASSERT_NE(opened.pipe, nullptr) << opened.error;
        // Reading the process ID works, as the server is this very process. The service does not
        // exist, so there is no service status to compare it with and the verdict names that step.
        ServerIdentity identity = VerifyPipeServer(*opened.pipe, kNoSuchService);
        EXPECT_TRUE(identity.serverPidRead);
        EXPECT_EQ(identity.serverPid, GetCurrentProcessId());
        EXPECT_FALSE(identity.serviceStatusRead);
        EXPECT_EQ(JudgeServerIdentity(identity), IdentityVerdict::kServiceStatusFailed);
    }

    // The whole round trip refuses the same server before writing a byte.
    OneInstanceServer server(name, "{\"ok\":true}");
    ASSERT_TRUE(server.created());
    HelperClient client(name, kNoSuchService);
    Response response = client.Call({"status", R"({"cmd":"status","proto":2})"});
    EXPECT_EQ(response.kind, TransportKind::kIdentityFailed);
    EXPECT_EQ(response.verdict, IdentityVerdict::kServiceStatusFailed);
    EXPECT_EQ(response.outcome, "identity_query_failed");
    // The server stores each byte it reads before a line feed, so an empty text shows that the
    // request was never sent. Received can return because the client has closed its end by then.
    EXPECT_EQ(server.Received(), "");
}

}  // namespace
