#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "app/nodes/subscription.h"

// Region codes (ISO 3166-1 alpha-2, upper case, "GB" for the United Kingdom; empty for unknown)
// from the display names of lines, and their flag images.
namespace region_table {

// The pair of regional-indicator symbols at the very start of `name`, or "".
QString flagOf(const QString& name);
// The code of the leading flag, else matchRegionCode(name).
QString regionCodeOf(const QString& name);
// The code found by the place and country names of the table, or "". Memoised by name.
QString matchRegionCode(const QString& name);
// `name` without its leading flag, trimmed; unchanged when there is none.
QString nameWithoutFlag(const QString& name);
// "assets/flags/<code lower-cased>.png".
QString flagAssetOf(const QString& code);
// True when a flag image ships for `code` (any case).
bool hasFlag(const QString& code);

// Test hooks: the number of names the memo holds, and emptying it.
qsizetype memoSizeForTest();
void resetMemoForTest();

}  // namespace region_table

namespace node_regions {

// One code per line (possibly ""); a line whose own name says nothing takes the one code of the
// other lines that lead to the very same server.
QStringList nodeRegionCodes(const QList<ProxyNode>& nodes);

}  // namespace node_regions
