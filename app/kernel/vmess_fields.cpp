/*
 * Pulls a fixed set of top-level fields out of a JSON text into m_values, one slot per key. A
 * streaming pass comes first, in which VmessSax moves scalars straight into the slots. If a wanted
 * field turns out to hold an object or a list, readTree parses the same text again and overwrites
 * every slot. Both passes apply the same depth limit and report it ahead of a syntax error.
 */
#include "app/kernel/vmess_fields.h"

#include <string>
#include <string_view>
#include <utility>

namespace {

// The position here is the slot in m_values, so the order must follow the Key enum: "tls" stands
// at index 5, as kTls does.
constexpr std::array<std::string_view, VmessFields::kKeyCount> kVmessNames = {
    "add", "port", "id",   "aid",  "alterId", "tls", "scy",
    "net", "sni",  "path", "host", "fp",      "ech", "alpn",
};

// An unwanted name gives kKeyCount, one past the last slot, so callers compare with it before they
// index.
std::size_t vmessKeyOf(std::string_view name) {
    for (std::size_t i = 0; i < kVmessNames.size(); ++i) {
        if (kVmessNames[i] == name) return i;
    }
    return VmessFields::kKeyCount;
}

}  // namespace

// Takes the wanted fields from the parser's events, without building the document's tree. The
// depth an event is judged at is the number of containers open around it, as the tree parser's
// callback counts it; past the limit the reading stops at once.
class VmessSax {
  public:
    using Json = nlohmann::json;

    VmessSax(VmessFields& fields, int maxDepth) : m_fields(fields), m_maxDepth(maxDepth) {}

    bool null() { return scalar(Json()); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(Json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return scalar(value); }
    bool string(Json::string_t& value) { return scalar(std::move(value)); }
    bool binary(Json::binary_t&) { return scalar(Json()); }  // never from JSON text
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& name) {
        if (tooDeep()) return false;
        // Names inside nested containers leave m_current alone; their values arrive with m_open
        // above 1 and are skipped by scalar.
        if (m_open == 1) m_current = vmessKeyOf(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        m_error = true;
        return false;
    }

    bool deep() const { return m_deep; }
    bool error() const { return m_error; }
    bool object() const { return m_object; }
    // A wanted field holds an object or a list.
    bool nested() const { return m_nested; }

  private:
    bool tooDeep() {
        // With a limit of 1, {"a":{}} passes, since the inner object opens at depth 1, but
        // {"a":{"b":1}} stops at the key "b", judged at depth 2.
        if (m_open > m_maxDepth) m_deep = true;
        return m_deep;
    }
    bool open(bool object) {
        if (tooDeep()) return false;
        if (m_open == 0) {
            m_object = object;
        } else if (m_open == 1 && m_current < VmessFields::kKeyCount) {
            m_nested = true;
        }
        ++m_open;
        return true;
    }
    bool close() {
        --m_open;
        return true;
    }
    bool scalar(Json value) {
        if (tooDeep()) return false;
        if (m_open == 1 && m_object && m_current < VmessFields::kKeyCount) {
            // A repeated key lands in the same slot, so the last scalar replaces the earlier one.
            m_fields.m_values[m_current] = std::move(value);
        }
        return true;
    }

    VmessFields& m_fields;
    const int m_maxDepth;
    int m_open = 0;
    std::size_t m_current = VmessFields::kKeyCount;
    bool m_object = false;
    bool m_nested = false;
    bool m_deep = false;
    bool m_error = false;
};

VmessFields::Read VmessFields::read(const char* begin, const char* end, int maxDepth) {
    VmessSax sax(*this, maxDepth);
    nlohmann::json::sax_parse(begin, end, &sax);
    // A stop for depth or syntax leaves the slots partly filled, so they count only after kOk.
    if (sax.deep()) return Read::kTooDeep;
    if (sax.error()) return Read::kNotJson;
    if (!sax.object()) return Read::kNotObject;
    // A field's object or list is written back as its JSON text: the tree gives that text.
    if (sax.nested()) return readTree(begin, end, maxDepth);
    return Read::kOk;
}

VmessFields::Read VmessFields::readTree(const char* begin, const char* end, int maxDepth) {
    bool tooDeep = false;
    const nlohmann::json::parser_callback_t depthGuard =
        [&tooDeep, maxDepth](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > maxDepth) tooDeep = true;
            return !tooDeep;
        };
    const nlohmann::json tree =
        nlohmann::json::parse(begin, end, depthGuard, /*allow_exceptions=*/false);
    // Checked first because the guard's refusal can also leave a discarded tree, which would
    // otherwise read as a syntax error.
    if (tooDeep) return Read::kTooDeep;
    if (tree.is_discarded()) return Read::kNotJson;
    if (!tree.is_object()) return Read::kNotObject;
    for (std::size_t i = 0; i < kVmessNames.size(); ++i) {
        const auto it = tree.find(kVmessNames[i]);
        // Absent fields are set to null, which clears whatever the streaming pass put there.
        m_values[i] = it == tree.end() ? nlohmann::json() : *it;
    }
    return Read::kOk;
}
