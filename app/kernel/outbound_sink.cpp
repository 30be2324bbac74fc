/*
 * Turns outbound members, handed over one at a time, into either a JSON object or finished text
 * with the same layout. One sink collects members in an object that the caller takes at the end.
 * The other appends them to a string it shares with the document writer, so output appears in call
 * order and cannot be reordered later. The writer also walks whole JSON values recursively,
 * passing the indentation down, and hands the serializer only what it does not format itself.
 */
#include "app/kernel/outbound_sink.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// The members of an ordered object live in a vector whose element (with its const key) is not
// nothrow-movable, so every reallocation copies them: objects are sized up front.
constexpr std::size_t kOutboundMembers = 20;

}  // namespace

// ---------------------------------------------------------------------------------------------
// JSON

JsonOutboundSink::JsonOutboundSink() : m_object(Json::object()) {
    m_object.get_ref<Json::object_t&>().reserve(kOutboundMembers);
}

void JsonOutboundSink::text(const char* key, std::string value) {
    // A key given twice keeps its first position and takes the later value. The text sink would
    // write both, so the two agree only while each key is given once.
    m_object[key] = std::move(value);
}

void JsonOutboundSink::integer(const char* key, qint64 value) {
    m_object[key] = value;
}

void JsonOutboundSink::flag(const char* key, bool value) {
    m_object[key] = value;
}

void JsonOutboundSink::list(const char* key, std::vector<std::string> items) {
    Json list = Json::array();
    for (std::string& item : items) list.push_back(std::move(item));
    m_object[key] = std::move(list);
}

// ---------------------------------------------------------------------------------------------
// Text

DocumentWriter::DocumentWriter(std::string& out)
    : m_out(out),
      m_serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                   nlohmann::json::error_handler_t::replace) {}

// The caller has already placed the cursor where the value starts, so `indent` applies only to
// later lines: at 2, members start at column 4 and the closing bracket at column 2.
void DocumentWriter::write(const Json& value, unsigned indent) {
    switch (value.type()) {
        case Json::value_t::object: {
            const Json::object_t& object = value.get_ref<const Json::object_t&>();
            if (object.empty()) {
                m_out += "{}";
                return;
            }
            m_out += "{\n";
            for (auto it = object.begin(); it != object.end(); ++it) {
                if (it != object.begin()) m_out += ",\n";
                m_out.append(indent + 2, ' ');
                writeText(it->first, indent);
                m_out += ": ";
                write(it->second, indent + 2);
            }
            m_out += '\n';
            m_out.append(indent, ' ');
            m_out += '}';
            return;
        }
        case Json::value_t::array: {
            const Json::array_t& list = value.get_ref<const Json::array_t&>();
            if (list.empty()) {
                m_out += "[]";
                return;
            }
            m_out += "[\n";
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (it != list.begin()) m_out += ",\n";
                m_out.append(indent + 2, ' ');
                write(*it, indent + 2);
            }
            m_out += '\n';
            m_out.append(indent, ' ');
            m_out += ']';
            return;
        }
        case Json::value_t::string:
            writeText(value.get_ref<const std::string&>(), indent);
            return;
        case Json::value_t::boolean:
            m_out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            m_out += std::to_string(value.get<std::int64_t>());
            return;
        // Kept apart from the signed case because values above the int64 maximum would come out
        // negative there.
        case Json::value_t::number_unsigned:
            m_out += std::to_string(value.get<std::uint64_t>());
            return;
        case Json::value_t::null:
            m_out += "null";
            return;
        default:
            // Appends to the same string as `m_out`, so the text stays in order.
            m_serializer.dump(value, true, false, 2, indent);
            return;
    }
}

// Printable ASCII without quote or backslash is written as it stands.
void DocumentWriter::writeText(std::string_view text, unsigned indent) {
    // Bytes of non-ASCII UTF-8 fail this test whether `char` is signed (below 0x20) or unsigned
    // (above 0x7e). Empty text passes and becomes a pair of quotes.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (!plain) {
        // The `false` leaves valid non-ASCII unescaped, and the `replace` handler turns invalid
        // UTF-8 into U+FFFD instead of throwing.
        m_serializer.dump(Json(text), true, false, 2, indent);
        return;
    }
    m_out += '"';
    m_out += text;
    m_out += '"';
}

TextOutboundSink::TextOutboundSink(DocumentWriter& writer, unsigned indent)
    : m_writer(writer), m_out(writer.out()), m_indent(indent) {
    m_out += '{';
}

void TextOutboundSink::member(const char* key) {
    // The separator goes before a member, not after it, so no trailing comma is left when `finish`
    // closes the object.
    m_out += m_first ? "\n" : ",\n";
    m_first = false;
    m_out.append(m_indent + 2, ' ');
    m_out += '"';
    m_out += key;  // the readers' own keys: nothing to escape
    m_out += "\": ";
}

void TextOutboundSink::text(const char* key, std::string value) {
    member(key);
    m_writer.writeText(value, m_indent + 2);
}

void TextOutboundSink::integer(const char* key, qint64 value) {
    member(key);
    m_out += std::to_string(value);
}

void TextOutboundSink::flag(const char* key, bool value) {
    member(key);
    m_out += value ? "true" : "false";
}

void TextOutboundSink::list(const char* key, std::vector<std::string> items) {
    member(key);
    if (items.empty()) {
        m_out += "[]";
        return;
    }
    m_out += "[\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) m_out += ",\n";
        // Items sit one level below their key: with `m_indent` 4, the key is at column 6, items at
        // 8 and the closing bracket at 6.
        m_out.append(m_indent + 4, ' ');
        m_writer.writeText(items[i], m_indent + 4);
    }
    m_out += '\n';
    m_out.append(m_indent + 2, ' ');
    m_out += ']';
}

// Call once, after the last member; until then the document holds an unclosed object.
void TextOutboundSink::finish() {
    m_out += '\n';
    m_out.append(m_indent, ' ');
    m_out += '}';
}
