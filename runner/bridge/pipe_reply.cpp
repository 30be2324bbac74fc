/*
 * Decodes the helper's one-line JSON reply and maps the end of a pipe call to an outcome class
 * with a short code. DecodeReply trims the line and walks the top-level object once with a
 * JsonCursor, storing the fields it knows and skipping the others while still checking their
 * syntax. The cursor's reads share one position, so the order of the calls is the grammar, and
 * decoding stops at the first failure. ClassifyOutcome looks at how the transport ended first and
 * turns to the reply summary only when a reply arrived.
 */
#include "runner/bridge/pipe_reply.h"

#include "runner/bridge/pipe_names.h"

namespace runner::bridge {

namespace {

// Bounds the recursion of SkipValue, so a line made of opening brackets cannot use up the stack.
constexpr int kMaxDepth = 32;

// One forward pass over the reply line. Every read skips the blanks 0x20, 0x09, 0x0A, 0x0D first;
// a failed read leaves its code in `error`.
class JsonCursor {
  public:
    explicit JsonCursor(std::string_view text) : m_text(text) {}

    // A successful read does not reset this, so it is meaningful only right after a read answered
    // false. Consume does not set it, which is why its callers name a code themselves.
    DecodeResult error = DecodeResult::kOk;

    bool Fail(DecodeResult code) {
        error = code;
        return false;
    }
    void SkipBlanks() {
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++m_pos;
        }
    }
    bool AtEnd() {
        SkipBlanks();
        return m_pos >= m_text.size();
    }
    // The next byte after blanks, 0 at the end.
    char Peek() {
        SkipBlanks();
        return m_pos < m_text.size() ? m_text[m_pos] : '\0';
    }
    bool Consume(char c) {
        // Peek answers 0 both at the end and for a real zero byte, so the position test keeps
        // Consume from stepping past the end.
        if (Peek() != c || m_pos >= m_text.size()) return false;
        ++m_pos;
        return true;
    }

    // Reads a quoted string and resolves its escapes. Bytes from 0x80 up are copied as they are,
    // without a UTF-8 check. On failure, out may hold the part read so far.
    bool ReadString(std::string& out) {
        if (!Consume('"')) return Fail(DecodeResult::kNotJson);
        // Clearing first means that a field given twice keeps its last text instead of both
        // joined, and that one string can serve for every field name.
        out.clear();
        while (m_pos < m_text.size()) {
            unsigned char c = static_cast<unsigned char>(m_text[m_pos++]);
            if (c == '"') return true;
            // JSON requires control bytes inside strings to be escaped, so a raw tab or line break
            // ends the decoding.
            if (c < 0x20) return Fail(DecodeResult::kNotJson);
            if (c != '\\') {
                out.push_back(char(c));
                continue;
            }
            if (m_pos >= m_text.size()) return Fail(DecodeResult::kNotJson);
            char e = m_text[m_pos++];
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u':
                    if (!ReadUnicodeEscape(out)) return Fail(DecodeResult::kNotJson);
                    break;
                default:
                    return Fail(DecodeResult::kNotJson);
            }
        }
        return Fail(DecodeResult::kNotJson);
    }

    // After "\u": four hex digits; a high surrogate takes a following low one, a lone surrogate
    // becomes U+FFFD.
    bool ReadUnicodeEscape(std::string& out) {
        uint32_t unit = 0;
        if (!ReadHex4(m_pos, unit)) return false;
        m_pos += 4;
        uint32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low = 0;
            if (m_pos + 6 <= m_text.size() && m_text[m_pos] == '\\' && m_text[m_pos + 1] == 'u' &&
                ReadHex4(m_pos + 2, low) && low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries 10 bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                m_pos += 6;
            } else {
                cp = 0xFFFD;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
        return true;
    }

    // Takes the position as an argument and does not move the cursor, so a possible low surrogate
    // can be tried first and consumed only if it fits. value may be partly filled when the answer
    // is false.
    bool ReadHex4(size_t at, uint32_t& value) const {
        if (at + 4 > m_text.size()) return false;
        value = 0;
        for (size_t i = at; i < at + 4; ++i) {
            char c = m_text[i];
            uint32_t digit;
            if (c >= '0' && c <= '9') {
                digit = uint32_t(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = uint32_t(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = uint32_t(c - 'A' + 10);
            } else {
                return false;
            }
            value = value * 16 + digit;
        }
        return true;
    }

    // Picks the shortest form for the code point, for example E2 82 AC for U+20AC. Surrogates do
    // not get here, because ReadUnicodeEscape has joined or replaced them.
    static void AppendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }

    bool ReadLiteral(std::string_view word, DecodeResult failure) {
        SkipBlanks();
        // m_pos never exceeds the text size, so substr cannot throw, and a cut-off word simply
        // compares unequal. The byte after the word is not looked at: in "truex" the word matches,
        // and the caller's next Consume refuses the "x".
        if (m_text.substr(m_pos, word.size()) != word) return Fail(failure);
        m_pos += word.size();
        return true;
    }

    // Only "proto" is read as a number; the 32-bit wrap of larger magnitudes is refused.
    bool ReadInt32(int32_t& out) {
        SkipBlanks();
        bool negative = false;
        // A leading plus and leading zeros are accepted, so +7 and 007 both read as 7.
        if (m_pos < m_text.size() && (m_text[m_pos] == '-' || m_text[m_pos] == '+')) {
            negative = m_text[m_pos] == '-';
            ++m_pos;
        }
        uint64_t magnitude = 0;
        size_t start = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
            magnitude = magnitude * 10 + uint64_t(m_text[m_pos] - '0');
            // Stopping just above 2^32 keeps the next multiplication by ten far inside 64 bits,
            // however many digits follow.
            if (magnitude > (uint64_t(1) << 32)) return Fail(DecodeResult::kBadFieldType);
            ++m_pos;
        }
        if (m_pos == start) return Fail(DecodeResult::kBadFieldType);
        // Reports 1.0 or 1e0 as a wrong type here, instead of reading 1 and leaving the rest for
        // the caller.
        if (m_pos < m_text.size() &&
            (m_text[m_pos] == '.' || m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            return Fail(DecodeResult::kBadFieldType);
        }
        // The sign is applied in 64 bits before the range check, because 2147483648 fits with a
        // minus sign but not without one.
        const int64_t value = negative ? -int64_t(magnitude) : int64_t(magnitude);
        if (value < INT32_MIN || value > INT32_MAX) return Fail(DecodeResult::kBadFieldType);
        out = int32_t(value);
        return true;
    }

    // Steps over one value of a field that DecodeReply does not store, calling itself for array
    // elements and member values. Strings go through ReadString into a scratch buffer, so they
    // meet the same checks as stored ones.
    bool SkipValue(int depth) {
        // A member of the reply object starts at depth 1, so depth 32 is the last one accepted.
        // Thirty-two nested arrays pass if the innermost is empty, while a number inside it would
        // be at depth 33 and is refused.
        if (depth >= kMaxDepth + 1) return Fail(DecodeResult::kTooDeep);
        std::string scratch;
        switch (Peek()) {
            case '"':
                return ReadString(scratch);
            case 't':
                return ReadLiteral("true", DecodeResult::kBadFieldType);
            case 'f':
                return ReadLiteral("false", DecodeResult::kBadFieldType);
            case 'n':
                return ReadLiteral("null", DecodeResult::kNotJson);
            case '[': {
                ++m_pos;
                if (Consume(']')) return true;
                // After a comma another value must follow, so [1,] fails when the next round meets
                // the closing bracket.
                do {
                    if (!SkipValue(depth + 1)) return false;
                } while (Consume(','));
                return Consume(']') || Fail(DecodeResult::kNotJson);
            }
            case '{': {
                ++m_pos;
                if (Consume('}')) return true;
                do {
                    if (Peek() != '"') return Fail(DecodeResult::kNotJson);
                    if (!ReadString(scratch)) return false;
                    if (!Consume(':')) return Fail(DecodeResult::kNotJson);
                    if (!SkipValue(depth + 1)) return false;
                } while (Consume(','));
                return Consume('}') || Fail(DecodeResult::kNotJson);
            }
            default: {
                char c = Peek();
                if (c != '-' && !(c >= '0' && c <= '9')) return Fail(DecodeResult::kNotJson);
                // The value is dropped, so the run of number bytes is passed over without checking
                // its inner form; it ends at the first other byte, which the caller then judges.
                while (m_pos < m_text.size()) {
                    char d = m_text[m_pos];
                    if (!((d >= '0' && d <= '9') || d == '+' || d == '-' || d == '.' || d == 'e' ||
                          d == 'E'))
                        break;
                    ++m_pos;
                }
                return true;
            }
        }
    }

  private:
    std::string_view m_text;
    size_t m_pos = 0;
};

// Wider than the cursor's blanks: 0x0B and 0x0C are removed at the ends of the line but are
// refused between tokens.
bool IsTrimmable(unsigned char c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D);
}

// Every failure in DecodeReply returns through here, which keeps the code and its text in step.
DecodeResult Refuse(DecodeResult code, std::string* error) {
    if (error) *error = DecodeResultText(code);
    return code;
}

}  // namespace

// There is no default case, so a compiler can point out an enumerator that lacks a text; the line
// after the switch serves values outside the enum. The texts are literals, so the caller does not
// free them.
const char* DecodeResultText(DecodeResult code) {
    switch (code) {
        case DecodeResult::kOk:
            return "";
        case DecodeResult::kEmptyReply:
            return "小助手回了个空回复";
        case DecodeResult::kReplyTooLarge:
            return "小助手的回复超过 8 MiB";
        case DecodeResult::kNotJson:
            return "小助手的回复不是合法 JSON";
        case DecodeResult::kNotObject:
            return "小助手的回复不是一个 JSON 对象";
        case DecodeResult::kBadFieldType:
            return "小助手的回复里有字段类型不对";
        case DecodeResult::kTooDeep:
            return "小助手的回复嵌套太深";
        case DecodeResult::kTrailingData:
            return "小助手的回复后面还跟着多余内容";
    }
    return "未知的解码错误";
}

DecodeResult DecodeReply(std::string_view line, HelperReply* reply, std::string* error) {
    // Checked before trimming, so blanks at the ends count towards the limit.
    if (line.size() > kMaxReplyBytes) return Refuse(DecodeResult::kReplyTooLarge, error);
    while (!line.empty() && IsTrimmable(static_cast<unsigned char>(line.front())))
        line.remove_prefix(1);
    while (!line.empty() && IsTrimmable(static_cast<unsigned char>(line.back())))
        line.remove_suffix(1);
    if (line.empty()) return Refuse(DecodeResult::kEmptyReply, error);

    JsonCursor in(line);
    if (!in.Consume('{')) return Refuse(DecodeResult::kNotObject, error);
    // Filled locally and moved to the caller only at the very end, so a refused line leaves *reply
    // untouched. Fields that are absent keep their defaults, and "{}" is a valid reply made of
    // defaults alone.
    HelperReply out;
    if (!in.Consume('}')) {
        std::string name;
        while (true) {
            if (!in.ReadString(name)) return Refuse(in.error, error);
            if (!in.Consume(':')) return Refuse(DecodeResult::kNotJson, error);
            const char first = in.Peek();
            const bool known = name == "ok" || name == "status" || name == "data" ||
                               name == "error" || name == "code" || name == "proto" ||
                               name == "helper";
            // A null counts as if the field were absent: the default stays, or the value from an
            // earlier field of the same name. The first byte only selects this branch; ReadLiteral
            // checks the whole word.
            if (known && first == 'n') {
                if (!in.ReadLiteral("null", DecodeResult::kNotJson)) return Refuse(in.error, error);
            } else if (name == "ok") {
                if (first == 't' && in.ReadLiteral("true", DecodeResult::kBadFieldType)) {
                    out.ok = true;
                } else if (first == 'f' && in.ReadLiteral("false", DecodeResult::kBadFieldType)) {
                    out.ok = false;
                } else {
                    return Refuse(DecodeResult::kBadFieldType, error);
                }
            } else if (name == "proto") {
                if (!in.ReadInt32(out.proto)) return Refuse(DecodeResult::kBadFieldType, error);
            } else if (known) {
                if (first != '"') return Refuse(DecodeResult::kBadFieldType, error);
                // The last arm takes whatever is left, which can only be "helper", since "ok" and
                // "proto" are handled above. A name added to known needs its own arm here, or its
                // text would land in helper.
                std::string& field = name == "status"  ? out.status
                                     : name == "data"  ? out.data
                                     : name == "error" ? out.error
                                     : name == "code"  ? out.code
                                                       : out.helper;
                if (!in.ReadString(field)) return Refuse(DecodeResult::kNotJson, error);
            } else if (!in.SkipValue(1)) {
                return Refuse(in.error, error);
            }
            // The loop returns to ReadString after a comma, so a comma directly before the closing
            // brace is refused.
            if (in.Consume(',')) continue;
            if (in.Consume('}')) break;
            return Refuse(DecodeResult::kNotJson, error);
        }
    }
    // Catches a second value on the same line, such as "{} {}".
    if (!in.AtEnd()) return Refuse(DecodeResult::kTrailingData, error);
    if (reply) *reply = std::move(out);
    if (error) error->clear();
    return DecodeResult::kOk;
}

// failure is read only for kConnectFailed and verdict only for kIdentityFailed, so callers may
// pass neutral values otherwise. Every kind except kReplied returns inside the switch, and the
// checks below it see only real replies.
PipeOutcome ClassifyOutcome(TransportKind kind, const ReplySummary& summary, ConnectFailure failure,
                            IdentityVerdict verdict) {
    switch (kind) {
        case TransportKind::kRequestTooLarge:
            return {OutcomeClass::kNotSent, "request_too_large"};
        case TransportKind::kConnectFailed:
            switch (failure) {
                case ConnectFailure::kNotRunning:
                    return {OutcomeClass::kNoConnection, "helper_not_running"};
                case ConnectFailure::kBusy:
                    return {OutcomeClass::kNoConnection, "helper_busy"};
                case ConnectFailure::kDenied:
                    return {OutcomeClass::kNoConnection, "pipe_denied"};
                default:
                    return {OutcomeClass::kNoConnection, "pipe_error"};
            }
        // Both failed service queries share one code. The default takes kServerPidUnknown, and
        // also kTrusted if it is ever passed with this kind, so that pairing still ends as
        // kUntrusted.
        case TransportKind::kIdentityFailed:
            switch (verdict) {
                case IdentityVerdict::kServiceStatusFailed:
                case IdentityVerdict::kServiceConfigFailed:
                    return {OutcomeClass::kUntrusted, "identity_query_failed"};
                case IdentityVerdict::kServiceStopped:
                    return {OutcomeClass::kUntrusted, "identity_service_stopped"};
                case IdentityVerdict::kPidMismatch:
                    return {OutcomeClass::kUntrusted, "identity_pid_mismatch"};
                case IdentityVerdict::kWrongAccount:
                    return {OutcomeClass::kUntrusted, "identity_account"};
                default:
                    return {OutcomeClass::kUntrusted, "identity_unknown"};
            }
        case TransportKind::kTimedOut:
            return {OutcomeClass::kTimeout, "helper_timeout"};
        case TransportKind::kFirstWriteTooSlow:
            return {OutcomeClass::kTimeout, "first_write_too_slow"};
        case TransportKind::kWriteFailed:
        case TransportKind::kNoReplyLine:
            return {OutcomeClass::kBrokenCall, "helper_io"};
        case TransportKind::kReplyTooLarge:
            return {OutcomeClass::kBadReply, "reply_too_large"};
        case TransportKind::kReplied:
            break;
    }
    if (!summary.decoded) return {OutcomeClass::kBadReply, "reply_unparsable"};
    // Judged before ok, so a success reported under another protocol number is not taken as an
    // answer. A number one above ours gives "app_too_old", one below gives "helper_too_old".
    if (summary.proto != kHelperProtocolVersion) {
        return {OutcomeClass::kVersionMismatch,
                summary.proto > kHelperProtocolVersion ? "app_too_old" : "helper_too_old"};
    }
    // Reached only when the protocol numbers agree. These two codes still mean a version mismatch,
    // and testing them before ok keeps them from ending as the general "helper_error".
    if (summary.code == "unknown_cmd" || summary.code == "proto_mismatch") {
        return {OutcomeClass::kVersionMismatch, "helper_too_old"};
    }
    if (summary.ok) return {OutcomeClass::kAnswered, "ok"};
    return {OutcomeClass::kHelperError, "helper_error"};
}

}  // namespace runner::bridge
