#pragma once

#include <cstdint>
#include <memory>
#include <string>

// A named manual-reset event that another process can open and wait for: once set it stays set.
//   Windows: CreateEventW with the descriptor "D:P(A;;GA;;;BA)(A;;GA;;;SY)" (Administrators and
//            LocalSystem only), not inheritable, initially not set; OpenEventW for SYNCHRONIZE.
//   POSIX:   a named semaphore, "Global\X" or "Local\X" → "/X", created exclusively with mode 0600
//            and a count of 0; set posts it, a waiter that gets it posts it again so that it stays
//            set for everyone, and the creator removes the name when it closes.
// Failures give null with the Win32 code in platform::errors::Last(): 183 for a name in use,
// 2 for an event that does not exist, 5 for one that is not ours to open, 123 for a bad name.
namespace platform::named_event {

class NamedEvent {
  public:
    virtual ~NamedEvent() = default;

    static std::unique_ptr<NamedEvent> Create(const std::u16string& name);
    static std::unique_ptr<NamedEvent> Open(const std::u16string& name);

    // False with the error in platform::errors::Last().
    virtual bool Set() = 0;
    // True once the event is set within `ms` milliseconds; a negative `ms` waits without end.
    virtual bool Wait(int64_t ms) = 0;
};

}  // namespace platform::named_event
