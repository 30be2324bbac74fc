#pragma once

#include <QCoro/QCoroTask>

// Carries one mark across the app: the next support chat must start a fresh conversation, because
// the account changed. It is kept in the preferences, so that a restart between a sign-out and
// the next chat cannot lose it.
class SupportBridge {
  public:
    static bool shouldReset();
    // Marks the chat for reset; the chat window acts on it the next time it opens.
    static QCoro::Task<> reset();
    // The chat page reported that the old conversation is gone.
    static void resetDone();
};
