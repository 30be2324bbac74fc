#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/posix/probe_process.h"
#include "platform/single_instance.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace si = platform::single_instance;
using namespace std::chrono_literals;

// The claim as another process sees it: the probe exits with 10 + the claim.
int ClaimInAnotherProcess() {
    const int status = RunProbe({"claim"});
    return WIFEXITED(status) ? WEXITSTATUS(status) - 10 : -1;
}

bool ShowFromAnotherProcess() {
    const int status = RunProbe({"show", "APP_MAIN_WINDOW", "Pimo加速"});
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int ConnectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Counts "show" requests arriving on the listener's thread.
class ShowCounter {
  public:
    std::function<void()> Callback() {
        return [this] {
            std::lock_guard lock(m_mutex);
            ++m_count;
            m_changed.notify_all();
        };
    }
    // The bound only keeps a broken listener from hanging the suite.
    bool WaitFor(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_count >= count; });
    }
    int count() {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// Every test gets a runtime folder of its own, and the claims are made by child processes, so
// this process never holds one.
class SingleInstance : public testing::Test {
  protected:
    std::string SocketPath() const {
        return (m_runtime.path() / "halvenor.singleton.sock").string();
    }

    TempDir m_runtime;
    ScopedEnv m_env{u"XDG_RUNTIME_DIR", m_runtime.u16()};
};

TEST_F(SingleInstance, ClaimIsHeldByTheFirstProcessUntilItEnds) {
    Probe holder({"hold"});
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.ReadLine(), "0");  // first
    EXPECT_EQ(ClaimInAnotherProcess(), static_cast<int>(si::InstanceClaim::second));
    EXPECT_EQ(ClaimInAnotherProcess(), static_cast<int>(si::InstanceClaim::second));

    holder.CloseInput();
    const int status = holder.Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ClaimInAnotherProcess(), static_cast<int>(si::InstanceClaim::first));
}

// A runtime folder that is missing, not ours or open to others (inherited across su, shared by a
// container) is passed over for the private fallback; with no usable folder the claim is unknown.
TEST_F(SingleInstance, OnlyAPrivateFolderOfOursIsUsed) {
    const std::string fallback = "/tmp/halvenor-" + std::to_string(getuid());
    // The fallback is one folder for all of this user's processes: a suite beside this one holds
    // it the same way, so neither sees it while the other has opened it to others.
    mkdir(fallback.c_str(), 0700);
    const int held = open(fallback.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct Release {
        int fd;
        ~Release() { close(fd); }
    } release{held};
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_EQ(si::RuntimeFolder(), m_runtime.path().string());
    {
        ScopedEnv missing(u"XDG_RUNTIME_DIR", (m_runtime.path() / "missing").u16string());
        EXPECT_EQ(si::RuntimeFolder(), fallback);
    }
    ASSERT_EQ(chmod(m_runtime.path().c_str(), 01777), 0);
    EXPECT_EQ(si::RuntimeFolder(), fallback);
    ASSERT_EQ(chmod(m_runtime.path().c_str(), 0700), 0);

    ScopedEnv unset(u"XDG_RUNTIME_DIR", std::nullopt);
    ASSERT_EQ(chmod(fallback.c_str(), 0755), 0);
    EXPECT_EQ(si::ClaimSingleInstance(), si::InstanceClaim::unknown);
    EXPECT_FALSE(si::ShowFirstInstance(u"", u"")) << "no socket name to go to";
    chmod(fallback.c_str(), 0700);
}

TEST_F(SingleInstance, ListenerHearsShowFromASecondStart) {
    EXPECT_FALSE(ShowFromAnotherProcess()) << "nobody listens yet";

    ShowCounter shows;
    si::ShowRequestListener listener;
    ASSERT_TRUE(listener.start(shows.Callback()));
    EXPECT_FALSE(listener.start(shows.Callback())) << "one listener at a time";
    EXPECT_TRUE(ShowFromAnotherProcess());
    EXPECT_TRUE(ShowFromAnotherProcess());
    EXPECT_TRUE(shows.WaitFor(2));

    listener.stop();
    EXPECT_FALSE(std::filesystem::exists(SocketPath()));
    EXPECT_FALSE(ShowFromAnotherProcess());
    EXPECT_EQ(shows.count(), 2);
}

TEST_F(SingleInstance, ListenerCountsOnlyWholeShowLines) {
    ShowCounter shows;
    si::ShowRequestListener listener;
    ASSERT_TRUE(listener.start(shows.Callback()));

    int client = ConnectTo(SocketPath());
    ASSERT_GE(client, 0);
    const std::string lines = "hello\nshowx\nSHOW\nsh";
    ASSERT_EQ(write(client, lines.data(), lines.size()), ssize_t(lines.size()));
    usleep(20000);                               // the last line arrives in two pieces
    ASSERT_EQ(write(client, "ow\nshow", 7), 7);  // the unterminated one does not count
    close(client);
    ASSERT_TRUE(ShowFromAnotherProcess());  // served after the first client left
    EXPECT_TRUE(shows.WaitFor(2));
    listener.stop();
    EXPECT_EQ(shows.count(), 2);
}

TEST_F(SingleInstance, ListenerReplacesTheSocketOfACrashedRun) {
    // A bound socket whose process is gone: the file stays and nobody answers.
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, SocketPath().c_str(), sizeof(address.sun_path) - 1);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        close(fd);
    }
    ASSERT_TRUE(std::filesystem::exists(SocketPath()));
    EXPECT_FALSE(si::ShowFirstInstance(u"", u""));

    ShowCounter shows;
    si::ShowRequestListener listener;
    ASSERT_TRUE(listener.start(shows.Callback()));
    EXPECT_TRUE(ShowFromAnotherProcess());
    EXPECT_TRUE(shows.WaitFor(1));
}

TEST_F(SingleInstance, StopLeavesASocketThatIsNoLongerOurs) {
    si::ShowRequestListener listener;
    ShowCounter shows;
    ASSERT_TRUE(listener.start(shows.Callback()));
    // Someone else took the name meanwhile; renamed over ours, so it cannot reuse our inode.
    const std::filesystem::path other = m_runtime.path() / "other";
    std::ofstream(other) << "not ours";
    std::filesystem::rename(other, SocketPath());
    listener.stop();
    EXPECT_TRUE(std::filesystem::is_regular_file(SocketPath()));
}

}  // namespace
