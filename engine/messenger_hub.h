#pragma once

#include <memory>

#include "engine/binary_messenger.h"
#include "engine/task_runner.h"

namespace engine {

// Joins the runner's end and the app's end of the messenger. Every delivery and every reply is
// posted to the platform thread; after the hub is destroyed, posted work does nothing.
class MessengerHub {
  public:
    explicit MessengerHub(std::shared_ptr<PlatformTaskRunner> runner);
    ~MessengerHub();
    MessengerHub(const MessengerHub&) = delete;
    MessengerHub& operator=(const MessengerHub&) = delete;

    BinaryMessenger& PlatformEnd();
    BinaryMessenger& AppEnd();

    struct State;  // shared with the work posted on behalf of the hub

  private:
    class End;
    std::shared_ptr<State> m_state;
    std::unique_ptr<End> m_platform;
    std::unique_ptr<End> m_app;
};

}  // namespace engine
