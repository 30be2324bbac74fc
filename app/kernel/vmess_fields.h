#pragma once

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>

// The top-level fields of a vmess link's JSON document that its outbound is made of. A field
// holds what the document gives it (the last of a repeated key); missing and null read alike.
class VmessFields {
  public:
    enum Key : std::size_t {
        kAdd,
        kPort,
        kId,
        kAid,
        kAlterId,
        kTls,
        kScy,
        kNet,
        kSni,
        kPath,
        kHost,
        kFp,
        kEch,
        kAlpn,
        kKeyCount
    };
    enum class Read { kOk, kNotJson, kTooDeep, kNotObject };

    // Reads UTF-8 JSON text. A container nested deeper than `maxDepth` is refused as too deep
    // when that comes before any syntax error.
    Read read(const char* begin, const char* end, int maxDepth);

    // Nothing when the field is missing or null.
    const nlohmann::json* get(Key key) const {
        const nlohmann::json& value = m_values[key];
        return value.is_null() ? nullptr : &value;
    }

  private:
    friend class VmessSax;
    Read readTree(const char* begin, const char* end, int maxDepth);

    std::array<nlohmann::json, kKeyCount> m_values;
};
