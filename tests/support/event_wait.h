#pragma once

// How long a test waits for what real work brings about: another thread, a child process, a
// socket, the web engine. The wait ends as soon as it happens; the limit only decides when a
// failing case gives up, so it is set for a loaded machine under the sanitizers, not for the
// usual few milliseconds.
inline constexpr int kEventWaitMs = 30000;
