#include <gmock/gmock.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/posix/probe_process.h"

namespace {

// Gone, or a zombie nobody has reaped yet: either way no longer running.
bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t state = line.rfind(')') + 2;
    return state < line.size() && line[state] != 'Z' && line[state] != 'X';
}

// The runner killed outright (no destructor, no job close) still takes its core with it.
TEST(ChildProcessPosix, TheChildEndsWhenItsParentDies) {
    Probe spawner({"spawn"});
    ASSERT_TRUE(spawner.started());
    const pid_t child = std::stoi(spawner.ReadLine());
    ASSERT_TRUE(Running(child));
    ASSERT_EQ(kill(spawner.pid(), SIGKILL), 0);
    spawner.Wait();
    bool ended = false;
    for (int i = 0; i < 250 && !ended; ++i) {
        ended = !Running(child);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ended);
}

}  // namespace
