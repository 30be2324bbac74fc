/*
 * Lets one thread wait until another signals it, using an unnamed semaphore private to the
 * process. Create hands out an object only once Init has succeeded. Gives are counted, so one that
 * comes before Wait is not lost.
 */
#include "platform/wake.h"

#include <semaphore.h>

#include <cerrno>
#include <ctime>

namespace platform::wake {
namespace {

class SemaphoreWake final : public Wake {
  public:
    SemaphoreWake() = default;
    ~SemaphoreWake() override {
        if (m_ready) sem_destroy(&m_semaphore);
    }
    bool Init() {
        m_ready = sem_init(&m_semaphore, 0, 0) == 0;
        return m_ready;
    }

    void Give() override { sem_post(&m_semaphore); }

    bool Wait(int64_t ms) override {
        int rc = 0;
        // A negative time waits without limit.
        if (ms < 0) {
            while ((rc = sem_wait(&m_semaphore)) != 0 && errno == EINTR) {
            }
            return rc == 0;
        }
        // On the monotonic clock: a change of the wall clock neither cuts nor stretches it.
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += static_cast<time_t>(ms / 1000);
        until.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
        // sem_clockwait rejects a nanosecond part of a full second or more, so the excess is
        // carried over.
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000;
        }
        // The deadline is absolute, so a retry after a signal does not lengthen the wait.
        while ((rc = sem_clockwait(&m_semaphore, CLOCK_MONOTONIC, &until)) != 0 && errno == EINTR) {
        }
        return rc == 0;
    }

  private:
    sem_t m_semaphore{};
    bool m_ready = false;
};

}  // namespace

std::unique_ptr<Wake> Wake::Create() {
    auto wake = std::make_unique<SemaphoreWake>();
    if (!wake->Init()) return nullptr;
    return wake;
}

}  // namespace platform::wake
