// The rules that go by a thing's shape: links, key blocks, tokens, addresses and names.
#include <array>
#include <cctype>
#include <cstddef>
#include <string>

#include "app/diag/diag_scrub_engine.h"

namespace diag_scrub::detail {

void keepEarlierMasks(Masker& m, const RE2& re) {
    m.run(re, {"<", "*"}, [&](size_t s, size_t e, size_t) {
        m.keep(s, e);
        return e;
    });
}

// Proxy share links and payment-app addresses, whole up to the next white space.
void hideLinks(Masker& m, const RE2& re) {
    const std::string_view t = m.text();
    m.run(re, {"://"}, [&](size_t s, size_t e, size_t) {
        const bool pay = startsWithNoCase(t, s, "alipay") || startsWithNoCase(t, s, "weixin");
        m.add(s, e, pay ? kPayHidden : kShareHidden);
        return e;
    });
}

// The body of a private key block, up to its end line (or the end of the text).
void maskPrivateKeys(Masker& m, const RE2& re) {
    m.run(re, {"-----BEGIN"}, [&](size_t s, size_t e, size_t end) {
        m.keep(s, e);
        const std::string_view t = m.text().substr(0, end);
        size_t close = t.find("-----END", e);
        if (close == std::string_view::npos) close = end;
        size_t from = e;
        size_t to = close;
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (from < to && blank(t[from])) ++from;
        while (to > from && blank(t[to - 1])) --to;
        m.add(from, to, maskText(t.substr(from, to - from)));
        // The end line is kept too, so that no later rule reads into it and a second pass finds
        // the block's end where the first did.
        if (close == end) return close;
        size_t closeEnd = close + 8;
        const size_t dashes = t.find("-----", closeEnd);
        if (dashes != std::string_view::npos && dashes - closeEnd <= 40 &&
            std::all_of(t.begin() + std::ptrdiff_t(closeEnd), t.begin() + std::ptrdiff_t(dashes),
                        [](char c) { return c == ' ' || (c >= 'A' && c <= 'Z'); }))
            closeEnd = dashes + 5;
        m.keep(close, closeEnd);
        return closeEnd;
    });
}

// Tokens whose shape says what they are, wherever they stand.
void maskNamedTokens(Masker& m, const RE2& re) {
    m.run(re, {"eyJ", "gh", "github_pat_", "sk-", "AKIA"}, [&](size_t s, size_t e, size_t) {
        m.add(s, e, maskSecret(m.text().substr(s, e - s)));
        return e;
    });
}

// Subscription and payment addresses that carry the token as a path segment.
void maskPathTokens(Masker& m, const RE2& re) {
    const std::string_view t = m.text();
    const Piece whole(t.data(), t.size());
    m.run(re, {"/", "%2F", "%2f"}, [&](size_t s, size_t e, size_t) {
        Piece token[2];
        if (!re.Match(whole, s, e, RE2::ANCHOR_BOTH, token, 2)) return e;
        const size_t v = size_t(token[1].data() - t.data());
        const std::string_view value = t.substr(v, e - v);
        // A short one is kept whole too, so that no later rule makes it long enough to mask.
        m.keep(s, v);
        // Two and two also under 8 characters: a short segment is a word more often than a token,
        // and the mask is read back the same way where a later rule's text follows it.
        if (codePoints(value) >= 6) {
            m.add(v, e, maskText(value));
        } else {
            m.keep(v, e);
        }
        return e;
    });
}

// A path segment of hexadecimal digits alone, long enough to be a token ("/<32 hex digits>" of a
// subscription address on a host of its own); a file's name ("….json") is not one.
void maskHexSegments(Masker& m, const RE2& re) {
    const std::string_view t = m.text();
    m.run(re, {"/", "%2F", "%2f"}, [&](size_t s, size_t e, size_t) {
        const size_t v = s + (t[s] == '/' ? 1 : 3);
        // After "//" the name is an address's host or user, not a path's segment.
        if (s > 0 && t[s - 1] == '/') return e;
        // What follows, also where a mask starts: a link's placeholder glued to it is no end.
        const char after = e < t.size() ? t[e] : '/';
        const bool whole = std::string_view("/?#&;,\"')] \t\r\n").find(after) != std::string::npos;
        const std::string_view value = t.substr(v, e - v);
        const bool digits = value.find_first_of("0123456789") != std::string_view::npos;
        const bool letters = value.find_first_not_of("0123456789") != std::string_view::npos;
        if (whole && digits && letters) {
            m.keep(s, v);
            m.add(v, e, maskText(value));
        }
        return e;
    });
}

// The password in "scheme://user:password@host", or the whole user part without one.
void maskUserInfo(Masker& m, const RE2& re) {
    m.run(re, {"://"}, [&](size_t s, size_t e, size_t) {
        const size_t user = m.text().find("://", s) + 3;
        const size_t at = e - 1;
        const size_t colon = m.text().substr(0, at).find(':', user);
        const size_t from = colon == std::string_view::npos ? user : colon + 1;
        if (from < at) m.add(from, at, maskText(m.text().substr(from, at - from)));
        return e;
    });
}

// Glued to a word or not ("user_<uuid>"): a UUID's shape is enough.
void maskUuids(Masker& m, const RE2& re) {
    m.run(re, {"-"}, [&](size_t s, size_t e, size_t) {
        m.add(s, e, kUuidMasked);
        return e;
    });
}

// An e-mail address: the part before "@" masked, the domain as the domain rule masks it, both
// in one, so that a second pass reads the masked address ("jo***th@***.com") as one too.
void maskMailboxes(Masker& m, const RE2& re) {
    m.run(re, {"@"}, [&](size_t s, size_t e, size_t) {
        const size_t at = m.text().find('@', s);
        m.add(s, e,
              maskText(m.text().substr(s, at - s)) + '@' +
                  maskedDomain(m.text().substr(at + 1, e - at - 1)));
        return e;
    });
}

namespace {

bool isPrivateIpv4(int a, int b) {
    return a == 10 || a == 127 || a == 0 || (a == 192 && b == 168) ||
           (a == 172 && b >= 16 && b <= 31) || (a == 169 && b == 254) ||
           (a == 198 && (b == 18 || b == 19));
}

// Whether a run of hexadecimal groups and colons is to be masked: an IPv6 address, full or
// compressed, that is not loopback, link-local or private, and any other run of four colons or
// more between groups (a hardware address).
bool isMaskedIpv6(std::string_view run) {
    if (run.size() >= 2 && run[0] == ':' && run[1] != ':') run.remove_prefix(1);
    const size_t gap = run.find("::");
    if (gap != std::string_view::npos && run.find("::", gap + 1) != std::string_view::npos)
        return false;
    std::vector<uint32_t> head;
    std::vector<uint32_t> tail;
    std::vector<uint32_t>* groups = &head;
    size_t i = 0;
    size_t colons = 0;
    bool trailingColon = false;
    while (i < run.size()) {
        if (i == gap) {
            groups = &tail;
            i += 2;
            colons += 2;
            continue;
        }
        size_t j = i;
        uint32_t value = 0;
        while (j < run.size() && run[j] != ':' && j - i < 5) {
            const char c = lower(run[j]);
            value = value * 16 + uint32_t(c <= '9' ? c - '0' : c - 'a' + 10);
            ++j;
        }
        if (j == i || j - i > 4) return false;
        groups->push_back(value);
        i = j;
        if (i < run.size() && i != gap) {
            ++colons;
            ++i;
            trailingColon = i == run.size();
        }
    }
    if (gap == std::string_view::npos) {
        if (colons < 4) return false;
        if (head.size() != 8 || trailingColon) return true;
    } else if (head.size() + tail.size() > 7 || head.size() + tail.size() == 0 || trailingColon) {
        return false;
    }
    std::array<uint32_t, 8> a{};
    std::copy(head.begin(), head.end(), a.begin());
    std::copy(tail.begin(), tail.end(), a.end() - std::ptrdiff_t(tail.size()));
    const bool unspecified = std::all_of(a.begin(), a.begin() + 7, [](uint32_t g) { return !g; });
    if (unspecified && a[7] <= 1) return false;                                // "::" and "::1"
    if ((a[0] & 0xffc0) == 0xfe80 || (a[0] & 0xfe00) == 0xfc00) return false;  // local, private
    return true;
}

}  // namespace

void maskIpv4(Masker& m, const RE2& re) {
    m.run(re, {"."}, [&](size_t s, size_t e, size_t) {
        int n[4] = {0, 0, 0, 0};
        int k = 0;
        for (size_t i = s; i < e; ++i) {
            const char c = m.text()[i];
            if (c == '.')
                ++k;
            else
                n[k] = n[k] * 10 + (c - '0');
        }
        if (std::all_of(n, n + 4, [](int x) { return x <= 255; }) && !isPrivateIpv4(n[0], n[1])) {
            m.add(s, e, std::to_string(n[0]) + '.' + std::to_string(n[1]) + ".*.*");
        }
        return e;
    });
}

void maskIpv6(Masker& m, const RE2& re) {
    m.run(re, {":"}, [&](size_t s, size_t e, size_t) {
        const std::string_view t = m.text();
        // Not a part of a name, a number or a mask ("a::cd.io", whose "cd.io" becomes "***.io";
        // "a::ss://x", whose link becomes a placeholder).
        const auto joins = [](char c) {
            return isAsciiWord(c) || c == '.' || c == '*' || c == '<';
        };
        const bool apart = (s == 0 || !joins(t[s - 1])) && (e == t.size() || !joins(t[e]));
        if (apart && isMaskedIpv6(t.substr(s, e - s))) m.add(s, e, kIpv6Hidden);
        return e;
    });
}

// Domain names outside the allow-list keep only their top-level label; program file names stay.
void maskDomains(Masker& m, const RE2& re) {
    m.run(re, {"."}, [&](size_t s, size_t e, size_t) {
        const std::string_view t = m.text();
        // After a path's separator a name is a file's or a folder's, never a host's; "//" starts
        // an address's host.
        if (s > 0 && (t[s - 1] == '\\' || (t[s - 1] == '/' && (s < 2 || t[s - 2] != '/'))))
            return e;
        // After a URL-encoded character ("%2F%2Fpanel.example.com") the name starts past its
        // two digits.
        if (s > 0 && t[s - 1] == '%' && e - s > 3 && std::isxdigit(uint8_t(t[s])) &&
            std::isxdigit(uint8_t(t[s + 1])) && isAsciiAlnum(t[s + 2]))
            s += 2;
        const std::string_view name = t.substr(s, e - s);
        const std::string masked = maskedDomain(name, t.substr(e, 2));
        if (masked != name) m.add(s, e, masked);
        return e;
    });
}

}  // namespace diag_scrub::detail
