/*
 * Checks that withdrawing the tray's status sink is a clean cut, by pulling it away while four
 * threads keep posting to it.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runner/tray/tray_status.h"

using namespace runner::tray;

namespace {

// Posts from helper threads race the tray's withdrawal; none may arrive once it returned.
TEST(TrayStatus, NoPostReachesAWithdrawnTray) {
    struct Sink : TrayStatusSink {
        std::atomic<bool> gone{false};
        std::atomic<int> late{0}, posts{0};
        void PostStatus(std::string_view, bool) override {
            if (gone) ++late;
            ++posts;
            // Gives up the processor inside the post, which makes it likelier that the withdrawal
            // meets a post under way.
            std::this_thread::yield();
        }
    };
    for (int round = 0; round < 50; ++round) {
        Sink tray;
        PublishHelperTray(&tray);
        std::atomic<bool> stop{false};
        std::vector<std::thread> lanes;
        for (int i = 0; i < 4; ++i) {
            lanes.emplace_back([&] {
                while (!stop) PostHelperTrayStatus("running", false);
            });
        }
        while (tray.posts < 20) std::this_thread::yield();
        WithdrawHelperTray();
        tray.gone = true;
        // The threads go on posting for a while after the withdrawal, so a post that still got
        // through would be counted as late.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stop = true;
        // The threads use stop by reference, so they must end before the round's locals do.
        for (auto& t : lanes) t.join();
        ASSERT_EQ(tray.late, 0) << "round " << round;
    }
}

}  // namespace
