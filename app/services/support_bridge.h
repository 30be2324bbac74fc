#pragma once

#include <QCoro/QCoroTask>

// Carries one mark across the app: the next support chat must start a fresh conversation, because
// the account changed. It lives in memory only and starts unset in every run.
class SupportBridge {
  public:
    static bool shouldReset() { return s_shouldReset; }
    // Marks the chat for reset; the chat window acts on it the next time it opens.
    static QCoro::Task<> reset();
    // The chat page reported that the old conversation is gone.
    static void resetDone() { s_shouldReset = false; }

  private:
    static inline bool s_shouldReset = false;
};
