#pragma once

#include <cstdint>
#include <memory>

// A wake-up for one waiting thread that any thread may give, a crashed one included: giving
// takes no lock and allocates nothing. Gifts count: each lets one wait through.
//   Windows: an unnamed auto-reset event (SetEvent, WaitForSingleObject); gifts made before a
//            wait count as one.
//   POSIX:   an unnamed semaphore (sem_post is async-signal-safe; sem_clockwait on the
//            monotonic clock).
namespace platform::wake {

class Wake {
  public:
    virtual ~Wake() = default;

    // Null when the system has none to give.
    static std::unique_ptr<Wake> Create();

    virtual void Give() = 0;
    // True once given within `ms` milliseconds; a negative `ms` waits without end. False also
    // when the wait itself failed.
    virtual bool Wait(int64_t ms) = 0;
};

}  // namespace platform::wake
