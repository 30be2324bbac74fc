/*
 * Turns IPv4 and IPv6 text into bytes in network order, or gives nothing when any character does
 * not fit. The IPv6 reader cuts the text at "::", collects 16-bit groups from each side, and
 * places them at the two ends of a zeroed array. It hands a closing dotted quad to the IPv4
 * reader, so both follow the same strict rules.
 */
#include "app/kernel/ip_literal.h"

#include <QList>

#include "app/util/text_codec.h"

namespace {

// "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255"
constexpr qsizetype kMaxIpv6TextLength = 45;

}  // namespace

std::optional<std::array<quint8, 4>> parseIpv4(QStringView text) {
    std::array<quint8, 4> out{};
    qsizetype i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != u'.') return std::nullopt;
            ++i;
        }
        const qsizetype start = i;
        int value = 0;
        // Stops after three digits, so the value cannot overflow; a fourth digit then fails the
        // dot or end check.
        while (i < text.size() && i - start < 3 && (text[i] >= u'0' && text[i] <= u'9')) {
            value = value * 10 + (text[i].unicode() - u'0');
            ++i;
        }
        const qsizetype length = i - start;
        if (length == 0 || value > 255 || (length > 1 && text[start] == u'0')) return std::nullopt;
        out[part] = static_cast<quint8>(value);
    }
    if (i != text.size()) return std::nullopt;
    return out;
}

namespace {

// Appends the 16-bit groups of one side of "::". A dotted quad may only close the address.
bool appendIpv6Groups(QStringView side, bool quadMayClose, QList<quint16>& groups) {
    // An empty side is normal next to "::"; a wholly empty address is refused later by the group
    // count.
    if (side.isEmpty()) return true;
    const QList<QStringView> fields = side.split(u':');
    for (qsizetype p = 0; p < fields.size(); ++p) {
        const QStringView field = fields[p];
        if (quadMayClose && p == fields.size() - 1 && field.contains(u'.')) {
            const auto quad = parseIpv4(field);
            if (!quad) return false;
            groups << quint16((*quad)[0] << 8 | (*quad)[1])
                   << quint16((*quad)[2] << 8 | (*quad)[3]);
            continue;
        }
        if (field.isEmpty() || field.size() > 4) return false;
        quint16 group = 0;
        for (QChar c : field) {
            const int digit = hexDigitValue(c);
            if (digit < 0) return false;
            group = quint16(group << 4 | digit);
        }
        groups << group;
    }
    return true;
}

}  // namespace

std::optional<std::array<quint8, 16>> parseIpv6(QStringView text) {
    if (text.size() > kMaxIpv6TextLength) return std::nullopt;
    const qsizetype gap = text.indexOf(u"::");
    // Searching from gap + 1 also catches overlapping pairs, as in ":::".
    if (gap >= 0 && text.indexOf(u"::", gap + 1) >= 0) return std::nullopt;
    const QStringView head = gap < 0 ? text : text.first(gap);
    const QStringView tail = gap < 0 ? QStringView() : text.sliced(gap + 2);

    QList<quint16> front;
    QList<quint16> back;
    // The head may end in a quad only without "::", since otherwise it does not close the address.
    if (!appendIpv6Groups(head, gap < 0, front) || !appendIpv6Groups(tail, true, back)) {
        return std::nullopt;
    }
    const qsizetype count = front.size() + back.size();
    // With "::" at most 7 groups may be written, so it always stands for at least one zero group.
    if (gap < 0 ? count != 8 : count > 7) return std::nullopt;

    std::array<quint8, 16> out{};
    for (qsizetype i = 0; i < front.size(); ++i) {
        out[2 * i] = quint8(front[i] >> 8);
        out[2 * i + 1] = quint8(front[i]);
    }
    // For "fe80::1" this is 7: the last group fills bytes 14 and 15, and bytes 2 to 13 stay zero.
    const qsizetype backStart = 8 - back.size();
    for (qsizetype i = 0; i < back.size(); ++i) {
        out[2 * (backStart + i)] = quint8(back[i] >> 8);
        out[2 * (backStart + i) + 1] = quint8(back[i]);
    }
    return out;
}
