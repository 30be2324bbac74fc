#include "app/util/formatters.h"

#include "app/l10n/loc.h"

namespace formatters {

QString modeName(const QString& mode) {
    if (mode == QLatin1String("Rule")) return loc::L().homeModeRule();
    if (mode == QLatin1String("Global")) return loc::L().homeModeGlobal();
    if (mode == QLatin1String("Direct")) return loc::L().homeModeDirect();
    return mode;
}

}  // namespace formatters
