/*
 * Builds a named, manual-reset event out of a POSIX semaphore, where a count above zero means set.
 * Set raises the count from zero, and a successful Wait puts back the unit it took, so the event
 * stays set for other waiters. Create and Open share one name mapping; the object from Create also
 * removes the name when destroyed, while the one from Open only closes its handle.
 */
#include "platform/named_event.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "platform/errors.h"
#include "platform/posix/errno_map.h"
#include "platform/text.h"

namespace platform::named_event {
namespace {

// "Global\X" and "Local\X" name the same semaphore "/X"; any other separator is refused.
std::string SemaphoreName(const std::u16string& name) {
    std::u16string rest = name;
    for (const std::u16string prefix : {u"Global\\", u"Local\\"}) {
        if (rest.rfind(prefix, 0) == 0) {
            rest = rest.substr(prefix.size());
            break;
        }
    }
    // The empty result is what Create and Open turn into kInvalidName. Only one prefix is
    // stripped, so "Global\Local\X" leaves "Local\X", still holds a backslash and is refused.
    if (rest.empty() || rest.find_first_of(u"\\/") != std::u16string::npos) return {};
    return "/" + text::Utf16ToUtf8(rest);
}

class SemaphoreEvent final : public NamedEvent {
  public:
    SemaphoreEvent(sem_t* semaphore, std::string name, bool owner)
        : m_semaphore(semaphore), m_name(std::move(name)), m_owner(owner) {}
    ~SemaphoreEvent() override {
        sem_close(m_semaphore);
        if (m_owner) sem_unlink(m_name.c_str());
    }

    bool Set() override {
        int count = 0;
        // A count above zero already means set; posting only at zero keeps repeated calls from
        // piling up units.
        if (sem_getvalue(m_semaphore, &count) == 0 && count > 0) return true;
        if (sem_post(m_semaphore) != 0) {
            posix::SetLastFromErrno();
            return false;
        }
        return true;
    }

    bool Wait(int64_t ms) override {
        int rc = 0;
        // A negative time waits without limit; a signal that interrupts either wait just restarts
        // it.
        if (ms < 0) {
            while ((rc = sem_wait(m_semaphore)) != 0 && errno == EINTR) {
            }
        } else {
            // sem_timedwait takes an absolute deadline, so restarting after a signal does not
            // lengthen the wait.
            timespec until{};
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_sec += static_cast<time_t>(ms / 1000);
            until.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
            // tv_nsec must stay below one second or the wait is rejected. With 1500 ms added at
            // 700000000 ns, the sum 1200000000 becomes one more second and 200000000 ns.
            if (until.tv_nsec >= 1000000000) {
                until.tv_sec += 1;
                until.tv_nsec -= 1000000000;
            }
            while ((rc = sem_timedwait(m_semaphore, &until)) != 0 && errno == EINTR) {
            }
        }
        if (rc != 0) return false;
        // Manual reset: what this waiter took goes back for the others.
        sem_post(m_semaphore);
        return true;
    }

  private:
    sem_t* m_semaphore;
    std::string m_name;
    bool m_owner;
};

}  // namespace

std::unique_ptr<NamedEvent> NamedEvent::Create(const std::u16string& name) {
    const std::string semaphore = SemaphoreName(name);
    if (semaphore.empty()) {
        errors::SetLast(errors::kInvalidName);
        return nullptr;
    }
    // The umask must not widen or narrow what we ask for: 0600 exactly.
    const mode_t old = umask(0077);
    // O_EXCL makes a name already in use an error, so an existing event is never taken over. The
    // starting count of 0 means not set.
    sem_t* handle = sem_open(semaphore.c_str(), O_CREAT | O_EXCL, 0600, 0);
    const int error = errno;
    umask(old);
    if (handle == SEM_FAILED) {
        errno = error;
        posix::SetLastFromErrno();
        return nullptr;
    }
    return std::make_unique<SemaphoreEvent>(handle, semaphore, true);
}

std::unique_ptr<NamedEvent> NamedEvent::Open(const std::u16string& name) {
    const std::string semaphore = SemaphoreName(name);
    if (semaphore.empty()) {
        errors::SetLast(errors::kInvalidName);
        return nullptr;
    }
    // Without O_CREAT a missing name fails instead of making a new event.
    sem_t* handle = sem_open(semaphore.c_str(), 0);
    if (handle == SEM_FAILED) {
        posix::SetLastFromErrno();
        return nullptr;
    }
    return std::make_unique<SemaphoreEvent>(handle, semaphore, false);
}

}  // namespace platform::named_event
