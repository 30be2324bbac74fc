/*
 * Chooses the loopback port for the core and rewrites the core's JSON configuration to listen
 * there. RewriteCoreConfig walks the top-level members with Scanner, which checks the grammar and
 * marks byte ranges without building a tree, then joins the kept ranges and adds its own "listen"
 * member. The port functions work on the list from OwnProxyPorts, which SetOwnProxyPorts can
 * replace under a mutex. Free flags are matched to candidates by index, so both lists must keep
 * the same order.
 */
#include "runner/fastmode/core_config.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "platform/sockets.h"

namespace runner::fastmode {

namespace {

// Limits the recursion between Scanner::Value and Container, so deeply nested input cannot exhaust
// the stack. A top-level member's value has depth 1: 64 nested arrays pass if the innermost is
// empty, but a number inside it would be at depth 65 and is refused.
constexpr int32_t kMaxDepth = 64;

// Compared with the decoded key, so an escaped spelling of one of them is dropped too.
constexpr std::string_view kDroppedKeys[] = {
    "tun",
    "listen",
    "bind_address",
    "allow_lan",
    "authentication",
    "inbounds",
    "external_controller_tls",
    "external_controller_unix",
};

bool IsDropped(const std::string& key) {
    return std::find(std::begin(kDroppedKeys), std::end(kDroppedKeys), key) !=
           std::end(kDroppedKeys);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes one code point as one to four bytes. U+00E9 takes the second branch and becomes C3 A9.
// Surrogates must not arrive here; Unicode joins or replaces them first.
void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// A byte scanner over the configuration text. On failure `at` is the byte where it stopped.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    size_t at = 0;
    // Set only by Value, so that the caller can tell nesting beyond the limit from broken JSON, as
    // both end in false.
    bool tooDeep = false;

    bool AtEnd() const { return at >= m_text.size(); }
    // Has no bounds check: AtEnd must have been ruled out first. Is makes that check itself.
    char Peek() const { return m_text[at]; }
    bool Is(char c) const { return !AtEnd() && m_text[at] == c; }

    void SkipSpace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
            ++at;
    }

    // A string token; `decoded`, when given, receives its value as the core's JSON reader
    // sees it: escapes decoded, \u pairs joined, a lone surrogate as U+FFFD, other bytes as they
    // are.
    bool String(std::string* decoded) {
        if (!Is('"')) return false;
        ++at;
        for (;;) {
            if (AtEnd()) return false;
            // Unsigned, because with a signed char the bytes of UTF-8 text from 0x80 up would be
            // negative and fail the control character test below.
            const auto c = static_cast<unsigned char>(Peek());
            if (c == '"') {
                ++at;
                return true;
            }
            if (c < 0x20) return false;
            if (c != '\\') {
                if (decoded) decoded->push_back(static_cast<char>(c));
                ++at;
                continue;
            }
            ++at;
            if (AtEnd()) return false;
            const char escape = Peek();
            char plain = 0;
            switch (escape) {
                case '"':
                case '\\':
                case '/':
                    plain = escape;
                    break;
                case 'b':
                    plain = '\b';
                    break;
                case 'f':
                    plain = '\f';
                    break;
                case 'n':
                    plain = '\n';
                    break;
                case 'r':
                    plain = '\r';
                    break;
                case 't':
                    plain = '\t';
                    break;
                case 'u':
                    // Unicode has already moved past the whole escape, so the loop continues
                    // without the increment at its end.
                    if (!Unicode(decoded)) return false;
                    continue;
                default:
                    return false;
            }
            if (decoded) decoded->push_back(plain);
            ++at;
        }
    }

    bool Value(int32_t depth) {
        if (depth > kMaxDepth) {
            tooDeep = true;
            return false;
        }
        SkipSpace();
        if (AtEnd()) return false;
        switch (Peek()) {
            case '"':
                return String(nullptr);
            case '{':
            case '[':
                return Container(depth);
            case 't':
                return Word("true");
            case 'f':
                return Word("false");
            case 'n':
                return Word("null");
            default:
                return Number();
        }
    }

  private:
    // At the "u" of a \u escape.
    bool Unicode(std::string* decoded) {
        uint32_t unit = 0;
        if (!Hex4(at + 1, unit)) return false;
        at += 5;
        uint32_t code = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low = 0;
            if (at + 1 < m_text.size() && m_text[at] == '\\' && m_text[at + 1] == 'u' &&
                Hex4(at + 2, low, false) && low >= 0xDC00 && low <= 0xDFFF) {
                at += 6;
                code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            } else {
                code = 0xFFFD;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (decoded) AppendUtf8(*decoded, code);
        return true;
    }

    // Four hex digits from `from`; on failure `at` marks the first byte that is not one.
    bool Hex4(size_t from, uint32_t& value, bool markFailure = true) {
        value = 0;
        for (size_t k = 0; k < 4; ++k) {
            const int digit = from + k < m_text.size() ? HexValue(m_text[from + k]) : -1;
            if (digit < 0) {
                // Clamped to the text's end when the digits are cut short. The probe for a low
                // surrogate passes markFailure false, because a miss there is no error and the
                // position must not move.
                if (markFailure) at = std::min(from + k, m_text.size());
                return false;
            }
            value = value * 16 + static_cast<uint32_t>(digit);
        }
        return true;
    }

    bool Container(int32_t depth) {
        const bool object = Peek() == '{';
        const char close = object ? '}' : ']';
        ++at;
        SkipSpace();
        // The empty container is settled here, so the loop can demand an item after every comma.
        // In "[1,]" Value meets ']' and Number refuses it.
        if (Is(close)) {
            ++at;
            return true;
        }
        for (;;) {
            SkipSpace();
            if (object) {
                // Nested keys are checked for form only. Duplicates and dropped names matter just
                // at the top level, in RewriteCoreConfig.
                if (!String(nullptr)) return false;
                SkipSpace();
                if (!Is(':')) return false;
                ++at;
            }
            if (!Value(depth + 1)) return false;
            SkipSpace();
            if (Is(',')) {
                ++at;
                continue;
            }
            if (Is(close)) {
                ++at;
                return true;
            }
            return false;
        }
    }

    // Does not look at what follows the word. In "truex" the caller finds 'x' where a comma or a
    // closing bracket is due and fails there.
    bool Word(std::string_view word) {
        for (char c : word) {
            if (!Is(c)) return false;
            ++at;
        }
        return true;
    }

    // The JSON number grammar of RFC 8259.
    bool Number() {
        if (Is('-')) ++at;
        // A leading zero ends the integer part, so "01" stops at the '1' and the caller refuses
        // it.
        if (Is('0')) {
            ++at;
        } else if (!AtEnd() && IsDigit(Peek())) {
            while (!AtEnd() && IsDigit(Peek())) ++at;
        } else {
            return false;
        }
        if (Is('.')) {
            ++at;
            if (AtEnd() || !IsDigit(Peek())) return false;
            while (!AtEnd() && IsDigit(Peek())) ++at;
        }
        if (Is('e') || Is('E')) {
            ++at;
            if (Is('+') || Is('-')) ++at;
            if (AtEnd() || !IsDigit(Peek())) return false;
            while (!AtEnd() && IsDigit(Peek())) ++at;
        }
        return true;
    }

    std::string_view m_text;
};

RewriteResult Refused(RewriteStatus status, size_t offset) {
    RewriteResult result;
    result.status = status;
    result.errorOffset = static_cast<int32_t>(offset);
    return result;
}

// Never destroyed: a lane may still ask while the process ends.
struct GivenPorts {
    // Guards `ports`. OwnProxyPorts returns a copy made under the lock, so callers may use their
    // list while another thread sets a new one.
    std::mutex mutex;
    std::vector<int32_t> ports;
};

GivenPorts& TheGivenPorts() {
    static GivenPorts* const given = new GivenPorts;
    return *given;
}

}  // namespace

std::vector<int32_t> OwnProxyPorts() {
    GivenPorts& given = TheGivenPorts();
    std::lock_guard lock(given.mutex);
    if (!given.ports.empty()) return given.ports;
    return {36600, 36601, 36602, 36603, 36604, 41600, 41601, 41602, 41603, 41604};
}

void SetOwnProxyPorts(std::vector<int32_t> ports) {
    GivenPorts& given = TheGivenPorts();
    std::lock_guard lock(given.mutex);
    given.ports = std::move(ports);
}

std::vector<int32_t> PortCandidates(int32_t preferred) {
    std::vector<int32_t> ports = OwnProxyPorts();
    if (preferred > 0) {
        // Removed first so that the port is not tried twice: a preferred 41600 moves from sixth
        // place to the front of the fixed list, and an unknown port makes the list one longer.
        ports.erase(std::remove(ports.begin(), ports.end(), preferred), ports.end());
        ports.insert(ports.begin(), preferred);
    }
    return ports;
}

bool IsPortFree(int32_t port) {
    if (!platform::sockets::Startup()) return true;
    auto socket = platform::sockets::Tcp();
    if (!socket) return true;
    // Only a momentary answer: the port is not kept for the caller, and another program may take
    // it before the core binds it.
    return socket->Bind("127.0.0.1", port) == 0;
}

int32_t PickFreePort(const std::vector<int32_t>& candidates, const std::vector<bool>& freeFlags) {
    if (candidates.size() != freeFlags.size()) return -1;
    for (size_t k = 0; k < candidates.size(); ++k) {
        if (freeFlags[k]) return candidates[k];
    }
    return -1;
}

int32_t NextFreeCandidate(const std::vector<bool>& freeFlags, int32_t current) {
    // A `current` of -1 starts at index 0. With flags {true, false, true} and `current` 0 the
    // result is 2, an index into the candidates and not a port.
    for (size_t k = static_cast<size_t>(std::max(current + 1, 0)); k < freeFlags.size(); ++k) {
        if (freeFlags[k]) return static_cast<int32_t>(k);
    }
    return -1;
}

// Checks the whole text before any output is built, so a refusal carries no partial configuration.
// A refused port leaves errorOffset at -1, since nothing was scanned.
RewriteResult RewriteCoreConfig(std::string_view config, int32_t port) {
    if (port < 1 || port > 65535) {
        RewriteResult refused;
        refused.status = RewriteStatus::kBadPort;
        return refused;
    }
    Scanner scan(config);
    scan.SkipSpace();
    if (scan.AtEnd()) return Refused(RewriteStatus::kEmpty, config.size());
    if (scan.Peek() != '{') return Refused(RewriteStatus::kNotObject, scan.at);
    ++scan.at;
    scan.SkipSpace();

    struct Member {
        std::string_view key, value;
    };
    // Holds views into `config`, not copies, so the caller's text must stay alive and unchanged
    // until the result is joined.
    std::vector<Member> kept;
    std::unordered_set<std::string> seen;
    std::string controlAddress, controlSecret;
    if (scan.Is('}')) {
        ++scan.at;
    } else {
        for (;;) {
            scan.SkipSpace();
            const size_t keyStart = scan.at;
            std::string key;
            if (!scan.String(&key)) return Refused(RewriteStatus::kBadJson, scan.at);
            const size_t keyEnd = scan.at;
            if (!seen.insert(key).second) return Refused(RewriteStatus::kDupKey, keyEnd);
            scan.SkipSpace();
            if (!scan.Is(':')) return Refused(RewriteStatus::kBadJson, scan.at);
            ++scan.at;
            scan.SkipSpace();
            const size_t valueStart = scan.at;
            if (!scan.Value(1)) {
                return Refused(scan.tooDeep ? RewriteStatus::kTooDeep : RewriteStatus::kBadJson,
                               scan.at);
            }
            const std::string_view value = config.substr(valueStart, scan.at - valueStart);
            if (!IsDropped(key))
                kept.push_back({config.substr(keyStart, keyEnd - keyStart), value});
            if (key == "external_controller" || key == "secret") {
                // The value was scanned without decoding, so a string is read a second time for
                // its text. Any other type, such as null or a number, leaves the result empty.
                Scanner text(value);
                std::string decoded;
                if (text.Is('"') && text.String(&decoded))
                    (key == "secret" ? controlSecret : controlAddress) = std::move(decoded);
            }
            scan.SkipSpace();
            if (scan.Is(',')) {
                ++scan.at;
                continue;
            }
            if (scan.Is('}')) {
                ++scan.at;
                break;
            }
            return Refused(RewriteStatus::kBadJson, scan.at);
        }
    }
    scan.SkipSpace();
    if (!scan.AtEnd()) return Refused(RewriteStatus::kBadJson, scan.at);

    RewriteResult result;
    result.ok = true;
    result.status = RewriteStatus::kOk;
    // The growth is at most 27 bytes: 10 for the key and opening quote, up to 15 for the address
    // with a five-digit port, and 2 for the end.
    result.text.reserve(config.size() + 32);
    result.text.push_back('{');
    for (const Member& member : kept) {
        result.text.append(member.key);
        result.text.push_back(':');
        result.text.append(member.value);
        // The comma is right even after the last kept member, because "listen" always follows. The
        // input's own "listen" was dropped, so the key appears once.
        result.text.push_back(',');
    }
    result.text.append("\"listen\":\"");
    result.text.append(ListenAddress(port));
    result.text.append("\"}");
    result.controlAddress = std::move(controlAddress);
    result.controlSecret = std::move(controlSecret);
    return result;
}

std::string RewriteStatusName(RewriteStatus status) {
    switch (status) {
        case RewriteStatus::kOk:
            return "ok";
        case RewriteStatus::kEmpty:
            return "config_empty";
        case RewriteStatus::kNotObject:
            return "config_not_object";
        case RewriteStatus::kTooDeep:
            return "config_too_deep";
        case RewriteStatus::kDupKey:
            return "config_dup_key";
        case RewriteStatus::kBadPort:
            return "config_bad_port";
        case RewriteStatus::kBadJson:
        default:
            return "config_bad_json";
    }
}

std::string ListenAddress(int32_t port) {
    if (port < 1 || port > 65535) return {};
    return "127.0.0.1:" + std::to_string(port);
}

std::vector<std::string> FastModeBypassList() {
    // Sites this user reaches better directly: a question-and-answer site and its images, an
    // online shop and its images, and a voice-input service's speech API.
    return {"*.zhihu.com", "*.zhimg.com", "*.jd.com", "*.360buyimg.com", "iat-api.xfyun.cn"};
}

}  // namespace runner::fastmode
