#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Licences of what the app ships besides its own code, listed by the licence page. Texts are read
// only when the page asks for them.
struct LicenseEntry {
    QStringList packages;
    std::function<QString()> text;
};

class LicenseRegistry {
  public:
    static void add(LicenseEntry entry);
    static const std::vector<LicenseEntry>& entries();
    static void resetForTest();
};
