#pragma once

#include <QString>

// Short texts the home screen and the connection messages share.
namespace formatters {

// The localised name of a routing mode ("Rule", "Global", "Direct"); any other word as it is.
QString modeName(const QString& mode);

}  // namespace formatters
