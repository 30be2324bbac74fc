/*
 * Converts text between UTF-8 and UTF-16 by way of single code points. Utf8ToUtf16 decodes and
 * checks the bytes itself, while both opposite conversions share ForEachCodePoint and AppendUtf8.
 * Malformed input becomes U+FFFD and conversion carries on; only Utf16ToUtf8Strict refuses it and
 * returns no text.
 */
#include "platform/text.h"

#include <cstdint>

namespace platform::text {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Code points from 0x10000 up need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper
// bits give 0xD83D and lower ten bits 0xDE00.
void AppendUtf16(std::u16string& out, uint32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// The lead byte tells the length and each further byte carries six bits: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Walks UTF-16 code points; an unpaired surrogate is reported as such.
template <class Fn>
bool ForEachCodePoint(std::u16string_view in, Fn&& emit) {
    bool clean = true;
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t unit = in[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            emit(0x10000 + ((unit - 0xD800) << 10) + (in[i + 1] - 0xDC00u));
            // The low half was used up with the high one; visiting it again would report it as
            // unpaired.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            clean = false;
            emit(kReplacement);
        } else {
            emit(unit);
        }
    }
    return clean;
}

}  // namespace

// Each maximal ill-formed subpart becomes one U+FFFD, as Unicode recommends.
std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input, as no sequence yields more units than it has bytes; four bytes give
    // two.
    out.reserve(utf8.size());
    size_t i = 0;
    const size_t n = utf8.size();
    while (i < n) {
        uint8_t lead = static_cast<uint8_t>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int need = 0;
        // Bounds for the next byte. Some leads narrow them for the second byte: E0 and F0 to bar
        // overlong forms, ED to bar surrogates, F4 to bar values above 0x10FFFF.
        uint8_t low = 0x80, high = 0xBF;
        uint32_t cp = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            cp = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            // A stray continuation byte, or a lead that no valid sequence has: C0, C1 or F5 and
            // up.
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        int got = 0;
        while (got < need && j < n) {
            uint8_t b = static_cast<uint8_t>(utf8[j]);
            if (b < low || b > high) break;
            cp = (cp << 6) | (b & 0x3F);
            // The narrowed range holds for the second byte only.
            low = 0x80;
            high = 0xBF;
            ++j;
            ++got;
        }
        if (got == need) {
            AppendUtf16(out, cp);
        } else {
            out.push_back(kReplacement);
        }
        // A byte that broke the sequence is not skipped but read as a new start: E2 82 41 gives
        // U+FFFD and then "A".
        i = j;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    ForEachCodePoint(utf16, [&](uint32_t cp) { AppendUtf8(out, cp); });
    return out;
}

std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    if (!ForEachCodePoint(utf16, [&](uint32_t cp) { AppendUtf8(out, cp); })) return std::nullopt;
    return out;
}

}  // namespace platform::text
