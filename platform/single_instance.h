#pragma once

#include <functional>
#include <memory>
#include <string>

// One running instance per user session, and the hand-over from a second start to the first.
//   Windows: the mutex "Local\halvenor.singleton" (created owned, its handle never closed); the
//            second start finds the first one's window by class and title and shows it itself,
//            so ShowRequestListener does nothing there.
//   POSIX:   an exclusive non-blocking flock on "halvenor.singleton.lock", the descriptor kept
//            open for the life of the process; the second start writes "show\n" to the first
//            one's Unix-domain socket "halvenor.singleton.sock". Both live in the per-user runtime
//            folder: $XDG_RUNTIME_DIR, else "/tmp/halvenor-<uid>" (created 0700, and refused
//            unless it is a folder of ours that nobody else may write to).
namespace platform::single_instance {

enum class InstanceClaim {
    first,
    second,
    unknown,  // the claim could not be made; the caller runs as if it were the only instance
};

// Once per process; the claim lasts until the process ends.
InstanceClaim ClaimSingleInstance();

// For a second start: asks the first instance to show its window. Windows: FindWindowW with
// `windowClass` (any class when empty) and `title`; SW_RESTORE when minimised, else SW_SHOW;
// then SetForegroundWindow, and the show request (see IsShowRequest) is posted to the window so
// its owner brings it forward through its own toolkit too. POSIX: the names are not used.
// True when a window was found / the request was delivered.
bool ShowFirstInstance(const std::u16string& windowClass, const std::u16string& title);

// Windows: `nativeMessage` (an MSG*) is the show request a second start posted. POSIX: false.
bool IsShowRequest(const void* nativeMessage);

// POSIX: the first instance's end of the hand-over. A background thread accepts connections on
// the socket and calls `onShow` once for each "show" line, on that thread (the caller moves the
// work to its UI thread). A socket file left by a crashed run is replaced; stop (and the
// destructor) removes it. Only the holder of the claim should start one.
// Windows: start returns true and `onShow` never runs.
class ShowRequestListener {
  public:
    ShowRequestListener();
    ~ShowRequestListener();
    ShowRequestListener(const ShowRequestListener&) = delete;
    ShowRequestListener& operator=(const ShowRequestListener&) = delete;

    // False when the socket cannot be set up (or a listener already runs).
    bool start(std::function<void()> onShow);
    void stop();

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// POSIX: the per-user runtime folder described above, created when missing; empty when it
// cannot be used. Windows: empty (nothing there needs a folder).
std::string RuntimeFolder();

}  // namespace platform::single_instance
