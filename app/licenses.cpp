/*
 * Keeps licence entries in one process-wide list, in the order they were added, without a lock
 * between threads.
 */
#include "app/licenses.h"

namespace {
std::vector<LicenseEntry>& registry() {
    static std::vector<LicenseEntry> list;
    return list;
}
}  // namespace

void LicenseRegistry::add(LicenseEntry entry) {
    registry().push_back(std::move(entry));
}
const std::vector<LicenseEntry>& LicenseRegistry::entries() {
    return registry();
}
void LicenseRegistry::resetForTest() {
    registry().clear();
}
