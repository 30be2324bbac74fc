/*
 * Converts values, method calls and reply envelopes to bytes and back. Writer appends to one
 * growing buffer, Reader walks a span with one position, and both count alignment from the start
 * of the whole message, so the parts of a message must pass through the same Writer or Reader in
 * order. Reader keeps the first failure, which lets the decode functions leave the verdict to
 * Finish instead of checking each step.
 */
#include "engine/standard_codec.h"

#include <bit>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace engine {
namespace {

// These numbers are the bytes on the wire, so changing one breaks peers that speak the format. No
// entry has the value 5; Reader::Value refuses it as unknown.
enum Tag : uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kFloat64 = 6,
    kString = 7,
    kUInt8List = 8,
    kInt32List = 9,
    kInt64List = 10,
    kFloat64List = 11,
    kList = 12,
    kMap = 13,
};

// Deep enough for any real message, shallow enough that hostile nesting cannot exhaust the stack.
constexpr int kMaxDepth = 64;

class Writer {
  public:
    std::vector<uint8_t> take() { return std::move(m_out); }

    void Byte(uint8_t b) { m_out.push_back(b); }

    // The value's bits go out lowest byte first by shifting, so the host's byte order plays no
    // part: int32 -2 becomes FE FF FF FF. bit_cast does not compile for types whose size is not 2,
    // 4 or 8.
    template <class T>
    void Number(T value) {
        using U = std::conditional_t<sizeof(T) == 2, uint16_t,
                                     std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
        U bits = std::bit_cast<U>(value);
        for (size_t i = 0; i < sizeof(U); ++i)
            m_out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }

    // One byte holds sizes up to 253, because 254 and 255 announce a longer form. In hex, 300 is
    // written as FE 2C 01 and 70000 as FF 70 11 01 00.
    void Size(size_t size) {
        if (size < 254) {
            Byte(static_cast<uint8_t>(size));
        } else if (size <= 0xffff) {
            Byte(254);
            Number(static_cast<uint16_t>(size));
        } else if (size <= 0xffffffffu) {
            Byte(255);
            Number(static_cast<uint32_t>(size));
        } else {
            throw std::length_error("value too large for the standard codec");
        }
    }

    // Pads with zeros up to the next multiple, counted from the start of the buffer. In a success
    // envelope holding a double, the kind and the tag take offsets 0 and 1, so six zeros follow
    // and the number starts at 8.
    void Align(size_t alignment) {
        while (m_out.size() % alignment != 0) m_out.push_back(0);
    }

    void Bytes(const void* data, size_t size) {
        auto p = static_cast<const uint8_t*>(data);
        m_out.insert(m_out.end(), p, p + size);
    }

    template <class T>
    void TypedList(Tag tag, const std::vector<T>& list) {
        Byte(tag);
        Size(list.size());
        Align(sizeof(T));
        for (T v : list) Number(v);
    }

    void Value(const EncodableValue& value) {
        std::visit([this](const auto& v) { Write(v); }, value.variant());
    }

  private:
    void Write(std::monostate) { Byte(kNull); }
    void Write(bool v) { Byte(v ? kTrue : kFalse); }
    void Write(int32_t v) {
        Byte(kInt32);
        Number(v);
    }
    void Write(int64_t v) {
        Byte(kInt64);
        Number(v);
    }
    void Write(double v) {
        Byte(kFloat64);
        Align(8);
        Number(v);
    }
    void Write(const std::string& v) {
        Byte(kString);
        Size(v.size());
        Bytes(v.data(), v.size());
    }
    void Write(const std::vector<uint8_t>& v) {
        Byte(kUInt8List);
        Size(v.size());
        Bytes(v.data(), v.size());
    }
    void Write(const std::vector<int32_t>& v) { TypedList(kInt32List, v); }
    void Write(const std::vector<int64_t>& v) { TypedList(kInt64List, v); }
    void Write(const std::vector<double>& v) { TypedList(kFloat64List, v); }
    void Write(const EncodableList& v) {
        Byte(kList);
        Size(v.size());
        for (const auto& item : v) Value(item);
    }
    void Write(const EncodableMap& v) {
        Byte(kMap);
        Size(v.size());
        for (const auto& [key, item] : v) {
            Value(key);
            Value(item);
        }
    }

    std::vector<uint8_t> m_out;
};

// Bounds-checked reader: every read either succeeds within the input or records an error.
class Reader {
  public:
    explicit Reader(std::span<const uint8_t> in) : m_in(in) {}

    bool failed() const { return !m_error.message.empty(); }
    DecodeError error() const { return m_error; }
    bool AtEnd() const { return m_pos == m_in.size(); }
    size_t Remaining() const { return m_in.size() - m_pos; }

    // Keeps the first error and its position, as later ones may be mere consequences. Returning
    // false lets a caller fail and return in one statement. The message must not be empty, because
    // failed() tests just that.
    bool Fail(std::string message) {
        if (!failed()) m_error = {std::move(message), m_pos};
        return false;
    }

    bool Byte(uint8_t& out) {
        if (Remaining() < 1) return Fail("unexpected end of message");
        out = m_in[m_pos++];
        return true;
    }

    template <class T>
    bool Number(T& out) {
        using U = std::conditional_t<sizeof(T) == 2, uint16_t,
                                     std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
        if (Remaining() < sizeof(U)) return Fail("unexpected end of message");
        U bits = 0;
        for (size_t i = 0; i < sizeof(U); ++i) bits |= static_cast<U>(m_in[m_pos + i]) << (8 * i);
        m_pos += sizeof(U);
        out = std::bit_cast<T>(bits);
        return true;
    }

    bool Size(size_t& out) {
        uint8_t b = 0;
        if (!Byte(b)) return false;
        if (b < 254) {
            out = b;
        } else if (b == 254) {
            uint16_t v = 0;
            if (!Number(v)) return false;
            out = v;
        } else {
            uint32_t v = 0;
            if (!Number(v)) return false;
            out = v;
        }
        return true;
    }

    bool Align(size_t alignment) {
        // The outer modulo turns a full step into none: with alignment 8, position 2 gives 6, but
        // position 8 gives 0 instead of 8.
        size_t pad = (alignment - m_pos % alignment) % alignment;
        if (Remaining() < pad) return Fail("unexpected end of message in padding");
        m_pos += pad;
        return true;
    }

    // Checks before allocating, so a forged size cannot ask for gigabytes.
    bool Need(size_t count, size_t element_size) {
        // Dividing avoids the overflow that count * element_size could have. With 10 bytes left
        // and elements of 4, 10 / 4 is 2, so a count of 3 is refused.
        if (count > Remaining() / element_size) return Fail("declared size exceeds the message");
        return true;
    }

    template <class T>
    bool TypedList(std::vector<T>& out) {
        size_t count = 0;
        // The order mirrors TypedList in Writer, and Need comes last so that the padding no longer
        // counts as room for elements. An empty list has its padding too.
        if (!Size(count) || !Align(sizeof(T)) || !Need(count, sizeof(T))) return false;
        out.resize(count);
        for (auto& v : out) Number(v);
        return true;
    }

    // Reads one tagged value, calling itself for the contents of lists and maps. out is assigned
    // just on success; a container that fails halfway is discarded.
    bool Value(EncodableValue& out, int depth = 0) {
        // The outermost value has depth 0, so a value at depth 64 is still read and one at 65 is
        // refused.
        if (depth > kMaxDepth) return Fail("nesting too deep");
        size_t tag_offset = m_pos;
        uint8_t tag = 0;
        if (!Byte(tag)) return false;
        switch (tag) {
            case kNull:
                out = std::monostate{};
                return true;
            case kTrue:
                out = true;
                return true;
            case kFalse:
                out = false;
                return true;
            case kInt32:
                return Read<int32_t>(out);
            case kInt64:
                return Read<int64_t>(out);
            case kFloat64: {
                double v = 0;
                if (!Align(8) || !Number(v)) return false;
                out = v;
                return true;
            }
            case kString:
            case kUInt8List: {
                size_t size = 0;
                if (!Size(size) || !Need(size, 1)) return false;
                auto first = m_in.begin() + static_cast<std::ptrdiff_t>(m_pos);
                auto last = first + static_cast<std::ptrdiff_t>(size);
                m_pos += size;
                if (tag == kString) {
                    out = std::string(first, last);
                } else {
                    out = std::vector<uint8_t>(first, last);
                }
                return true;
            }
            case kInt32List:
                return ReadList<int32_t>(out);
            case kInt64List:
                return ReadList<int64_t>(out);
            case kFloat64List:
                return ReadList<double>(out);
            case kList: {
                size_t count = 0;
                // Every element takes at least one byte.
                if (!Size(count) || !Need(count, 1)) return false;
                EncodableList list(count);
                for (auto& item : list) {
                    if (!Value(item, depth + 1)) return false;
                }
                out = std::move(list);
                return true;
            }
            case kMap: {
                size_t count = 0;
                // A key and its value take at least one tag byte each, hence two per entry.
                if (!Size(count) || !Need(count, 2)) return false;
                EncodableMap map;
                for (size_t i = 0; i < count; ++i) {
                    EncodableValue key, item;
                    if (!Value(key, depth + 1) || !Value(item, depth + 1)) return false;
                    // A key that appears twice keeps its last value, so the map can end up smaller
                    // than count.
                    map.insert_or_assign(std::move(key), std::move(item));
                }
                out = std::move(map);
                return true;
            }
            default:
                // Steps back so that the recorded offset points at the tag itself, not past it.
                m_pos = tag_offset;
                return Fail("unknown type tag " + std::to_string(tag));
        }
    }

  private:
    template <class T>
    bool Read(EncodableValue& out) {
        T v{};
        if (!Number(v)) return false;
        out = v;
        return true;
    }
    template <class T>
    bool ReadList(EncodableValue& out) {
        std::vector<T> list;
        if (!TypedList(list)) return false;
        out = std::move(list);
        return true;
    }

    std::span<const uint8_t> m_in;
    size_t m_pos = 0;
    DecodeError m_error;
};

// Reads one value of whatever type and accepts it if it is a text, or a null where allow_null
// permits, which becomes an empty string. Another type fails with the offset after that value,
// since it has been consumed by then.
bool ReadText(Reader& in, std::string& out, bool allow_null, const char* what) {
    EncodableValue v;
    if (!in.Value(v)) return false;
    if (auto s = v.As<std::string>()) {
        out = *s;
        return true;
    }
    if (allow_null && v.IsNull()) {
        out.clear();
        return true;
    }
    return in.Fail(std::string(what) + " is not a text");
}

// Closes a decode: a failure recorded earlier wins, and otherwise leftover bytes count as one.
// Callers may therefore pass a half-filled value, which is returned just when the reader has no
// error.
template <class T>
Decoded<T> Finish(Reader& in, T value) {
    if (!in.failed() && !in.AtEnd()) in.Fail("trailing bytes after the message");
    if (in.failed()) return in.error();
    return value;
}

}  // namespace

std::vector<uint8_t> StandardMessageCodec::EncodeMessage(const EncodableValue& value) {
    Writer out;
    out.Value(value);
    return out.take();
}

Decoded<EncodableValue> StandardMessageCodec::DecodeMessage(std::span<const uint8_t> bytes) {
    Reader in(bytes);
    EncodableValue value;
    // The result can be ignored because Finish asks the reader for the failure.
    in.Value(value);
    return Finish(in, std::move(value));
}

std::vector<uint8_t> StandardMethodCodec::EncodeMethodCall(const MethodCall& call) {
    Writer out;
    out.Value(EncodableValue(call.method_name()));
    // Arguments are written even when null, and DecodeMethodCall expects them: a call of ping
    // without arguments is 07 04 70 69 6E 67 00 in hex.
    out.Value(call.arguments());
    return out.take();
}

Decoded<MethodCall> StandardMethodCodec::DecodeMethodCall(std::span<const uint8_t> bytes) {
    Reader in(bytes);
    std::string method;
    EncodableValue arguments;
    if (ReadText(in, method, false, "method name")) in.Value(arguments);
    return Finish(in, MethodCall(std::move(method), std::move(arguments)));
}

std::vector<uint8_t> StandardMethodCodec::EncodeSuccessEnvelope(const EncodableValue& result) {
    Writer out;
    // A bare kind byte, not a tagged value; it counts towards the alignment of what follows.
    out.Byte(0);
    out.Value(result);
    return out.take();
}

std::vector<uint8_t> StandardMethodCodec::EncodeErrorEnvelope(const std::string& code,
                                                              const std::string& message,
                                                              const EncodableValue& details) {
    Writer out;
    out.Byte(1);
    out.Value(EncodableValue(code));
    out.Value(EncodableValue(message));
    out.Value(details);
    return out.take();
}

Decoded<MethodReply> StandardMethodCodec::DecodeEnvelope(std::span<const uint8_t> bytes) {
    Reader in(bytes);
    uint8_t kind = 0;
    if (!in.Byte(kind)) return in.error();
    if (kind == 0) {
        EncodableValue value;
        in.Value(value);
        return Finish(in, MethodReply(std::move(value)));
    }
    if (kind != 1) {
        in.Fail("unknown envelope kind " + std::to_string(kind));
        return in.error();
    }
    MethodError error;
    // A null message is accepted and read as empty, while the code must be a text. The first
    // failure skips the remaining reads, and Finish then returns it.
    if (ReadText(in, error.code, false, "error code") &&
        ReadText(in, error.message, true, "error message")) {
        in.Value(error.details);
    }
    return Finish(in, MethodReply(std::move(error)));
}

}  // namespace engine
