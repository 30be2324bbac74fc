#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include "app/brand_config.h"

// Opens the brand's website in the system browser. Of several mirrors, the first in the brand's
// order that answers wins, not the fastest.
class WebsiteEntry {
  public:
    static constexpr int64_t kProbeMs = 4000;

    static bool visible(const BrandConfig& config);
    // The address that was opened; empty without an address or when the browser did not start.
    static QCoro::Task<QString> open(BrandConfig config);
    // Empty only for an empty list. With none answering, the first address is still the best guess.
    static QCoro::Task<QString> pickReachable(QStringList urls);
};
