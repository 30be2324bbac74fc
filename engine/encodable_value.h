#pragma once

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace engine {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

using EncodableVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::vector<uint8_t>,
                 std::vector<int32_t>, std::vector<int64_t>, std::vector<double>, EncodableList,
                 EncodableMap>;

// A value that channel calls carry: null, bool, int32, int64, double, UTF-8 text, byte list,
// typed number lists, lists and maps with value keys. Int32 and int64 stay distinct types, as
// they do on the wire. The variant is held, not inherited: the standard's comparison operators
// for a variant that contains itself recurse in C++20, so ordering is written out here.
class EncodableValue {
  public:
    EncodableValue() = default;
    template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, EncodableValue> &&
             std::is_constructible_v<EncodableVariant, T>) EncodableValue(T&& value)
        : m_value(std::forward<T>(value)) {}
    // Without this a string literal would silently become a bool.
    EncodableValue(const char* text) : m_value(std::string(text)) {}

    const EncodableVariant& variant() const { return m_value; }
    size_t index() const { return m_value.index(); }
    bool IsNull() const { return std::holds_alternative<std::monostate>(m_value); }

    template <class T>
    bool Is() const {
        return std::holds_alternative<T>(m_value);
    }
    template <class T>
    const T* As() const {
        return std::get_if<T>(&m_value);
    }

    // Int32 or int64 widened to int64; false when the value holds neither.
    bool GetInteger(int64_t& out) const {
        if (auto v = As<int32_t>()) {
            out = *v;
            return true;
        }
        if (auto v = As<int64_t>()) {
            out = *v;
            return true;
        }
        return false;
    }

    // Looks a text key up in a map value; null when this is no map or the key is missing.
    const EncodableValue* Find(const std::string& key) const {
        auto map = As<EncodableMap>();
        if (!map) return nullptr;
        auto it = map->find(EncodableValue(key));
        return it == map->end() ? nullptr : &it->second;
    }

    friend bool operator==(const EncodableValue& a, const EncodableValue& b) {
        if (a.index() != b.index()) return false;
        return std::visit(
            [&b](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                const T& y = std::get<T>(b.m_value);
                if constexpr (std::is_same_v<T, EncodableList>) {
                    return std::equal(x.begin(), x.end(), y.begin(), y.end());
                } else if constexpr (std::is_same_v<T, EncodableMap>) {
                    return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                                      [](const auto& p, const auto& q) {
                                          return p.first == q.first && p.second == q.second;
                                      });
                } else {
                    return x == y;
                }
            },
            a.m_value);
    }

    // Orders by type first, then by value; containers lexicographically.
    friend bool operator<(const EncodableValue& a, const EncodableValue& b) {
        if (a.index() != b.index()) return a.index() < b.index();
        return std::visit(
            [&b](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                const T& y = std::get<T>(b.m_value);
                if constexpr (std::is_same_v<T, std::monostate>) {
                    return false;
                } else if constexpr (std::is_same_v<T, EncodableList>) {
                    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
                } else if constexpr (std::is_same_v<T, EncodableMap>) {
                    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                                        [](const auto& p, const auto& q) {
                                                            if (p.first < q.first) return true;
                                                            if (q.first < p.first) return false;
                                                            return p.second < q.second;
                                                        });
                } else if constexpr (std::is_same_v<T, double>) {
                    return lessDouble(x, y);
                } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                                        lessDouble);
                } else if constexpr (std::is_same_v<T, std::vector<uint8_t>> ||
                                     std::is_same_v<T, std::vector<int32_t>> ||
                                     std::is_same_v<T, std::vector<int64_t>>) {
                    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
                } else {
                    return x < y;
                }
            },
            a.m_value);
    }
    friend bool operator!=(const EncodableValue& a, const EncodableValue& b) { return !(a == b); }

  private:
    // A total order on the wire's doubles: "<" leaves NaN unordered, which breaks a map's keys.
    // Values that encode apart (NaNs, -0 and 0) are distinct keys.
    static bool lessDouble(double a, double b) { return std::strong_order(a, b) < 0; }

    EncodableVariant m_value;
};

}  // namespace engine
