#include "runner/tray/tray_context.h"

namespace runner::tray {

bool TrayContext::Create(TrayCallbacks callbacks) {
    m_callbacks = std::move(callbacks);
    return false;
}

void TrayContext::Destroy() {}

int TrayContext::HideOnClose() {
    return 1;
}

void TrayContext::PostStatus(std::string_view, bool) {}

}  // namespace runner::tray
