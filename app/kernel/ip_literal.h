#pragma once

#include <QStringView>

#include <array>
#include <optional>

// Literal addresses in their standard text forms only. Qt's own parser is lenient ("1.2.3",
// "0x7f.0.0.1", surrounding blanks), which would let malformed text through as an address.

// The dotted quad: no short forms, hex or octal parts, and no leading zeros, since some resolvers
// read "010" as 8.
std::optional<std::array<quint8, 4>> parseIpv4(QStringView text);
// Hex groups with at most one "::" and an optional dotted quad at the end; no zone.
std::optional<std::array<quint8, 16>> parseIpv6(QStringView text);
