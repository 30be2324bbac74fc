/*
 * Checks the binary codec for single values and the method codec for calls and reply envelopes, in
 * both directions. Values must survive encoding and decoding with their types intact, and encoded
 * bytes must match fixed layouts. Malformed bytes must come back as a failed result whose message
 * gives the reason. Most tests walk a table of named rows, so a new case is usually a new row.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "engine/standard_codec.h"

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::StandardMessageCodec;
using engine::StandardMethodCodec;
using Bytes = std::vector<uint8_t>;

namespace {

// A failed decode is recorded here and a null value returned, so the caller's loop goes on to its
// next value. The check inside matters for the null value itself: a failed decode of it would
// otherwise compare equal. It has to be an EXPECT, as ASSERT needs a function that returns void.
EncodableValue RoundTrip(const EncodableValue& value) {
    auto decoded = StandardMessageCodec::DecodeMessage(StandardMessageCodec::EncodeMessage(value));
    EXPECT_TRUE(decoded.ok()) << decoded.error().message;
    return decoded.ok() ? decoded.value() : EncodableValue();
}

TEST(StandardCodec, RoundTripsEveryValueType) {
    const std::vector<EncodableValue> values = {
        EncodableValue(),
        true,
        false,
        int32_t{0},
        std::numeric_limits<int32_t>::min(),
        std::numeric_limits<int32_t>::max(),
        std::numeric_limits<int64_t>::min(),
        int64_t{1} << 40,
        3.25,
        -0.0,
        std::numeric_limits<double>::infinity(),
        "",
        "中文 and ascii",
        std::string(253, 'a'),    // largest one-byte size
        std::string(254, 'b'),    // two-byte size
        std::string(70000, 'c'),  // four-byte size
        Bytes{0, 1, 254, 255},
        std::vector<int32_t>{-1, 0, 7},
        std::vector<int64_t>{int64_t{1} << 50, -3},
        std::vector<double>{1.5, -2.0},
        std::vector<double>{},
        EncodableList{int32_t{1}, "two", EncodableList{3.0, EncodableValue()}},
        EncodableMap{{"config", "{}"},
                     {int32_t{7}, EncodableMap{{"nested", true}}},
                     {EncodableValue(), Bytes{9}}},
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value.index());
        EXPECT_EQ(RoundTrip(value), value);
    }
}

TEST(StandardCodec, KeepsNumberTypesAndTextsApart) {
    EXPECT_TRUE(RoundTrip(int32_t{1}).Is<int32_t>());
    EXPECT_TRUE(RoundTrip(int64_t{1}).Is<int64_t>());
    EXPECT_TRUE(RoundTrip(1.0).Is<double>());
    EXPECT_TRUE(RoundTrip("1").Is<std::string>());
    EXPECT_NE(EncodableValue(int32_t{1}), EncodableValue(int64_t{1}));
    // A map keyed by int32 1 and by int64 1 holds two entries after the trip.
    EncodableMap map{{int32_t{1}, "a"}, {int64_t{1}, "b"}, {"1", "c"}};
    EXPECT_EQ(RoundTrip(map).As<EncodableMap>()->size(), 3u);
}

// Double keys as they come over the wire, NaN among them: every key that encodes apart stays an
// entry of its own, and encoding what was decoded gives the same bytes.
TEST(StandardCodec, MapsKeyedByAnyDoubleKeepEveryEntry) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is unequal even to itself, and -0.0 == 0.0 holds, so keys compared with the plain double
    // operators could merge or break the map's lookup. The pairs nan and -nan, and 0.0 and -0.0,
    // differ in the sign bit, which is enough to encode apart.
    EncodableMap map{{nan, "nan"},
                     {1.0, "one"},
                     {-0.0, "-0"},
                     {0.0, "0"},
                     {-nan, "-nan"},
                     {std::vector<double>{nan, 1.0}, "list"},
                     {std::vector<double>{2.0}, "other list"}};
    EXPECT_EQ(map.size(), 7u);
    const Bytes once = StandardMessageCodec::EncodeMessage(map);
    auto decoded = StandardMessageCodec::DecodeMessage(once);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value().As<EncodableMap>()->size(), 7u);
    // Comparing bytes avoids comparing NaN, and it also requires the decoded map to give its
    // entries in the same order.
    EXPECT_EQ(StandardMessageCodec::EncodeMessage(decoded.value()), once);
}

TEST(StandardCodec, WritesTheStandardLayout) {
    struct Case {
        const char* name;
        EncodableValue value;
        Bytes bytes;
    };
    // Padding counts from the start of the message. The double's tag sits at offset 0, so seven
    // zero bytes bring its value to offset 8; the int32 list has a tag and a count, so two bytes
    // bring it to offset 4. Numbers are written low byte first. A text's size counts UTF-8 bytes,
    // hence 3 for the two characters of "hé".
    const std::vector<Case> cases = {
        {"null", EncodableValue(), {0}},
        {"int32", int32_t{-2}, {3, 0xfe, 0xff, 0xff, 0xff}},
        {"int64", int64_t{1}, {4, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"double aligned to 8", 1.0, {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
        {"text", "hé", {7, 3, 'h', 0xc3, 0xa9}},
        {"int32 list aligned to 4", std::vector<int32_t>{1}, {9, 1, 0, 0, 1, 0, 0, 0}},
        {"list", EncodableList{true, false}, {12, 2, 1, 2}},
        {"map", EncodableMap{{"k", int32_t{1}}}, {13, 1, 7, 1, 'k', 3, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StandardMessageCodec::EncodeMessage(c.value), c.bytes) << c.name;
    }
    // 300 is above the one-byte limit of 253, so the marker 254 comes first and then 300 = 0x012c,
    // low byte first.
    Bytes long_text = StandardMessageCodec::EncodeMessage(std::string(300, 'x'));
    EXPECT_EQ(Bytes(long_text.begin(), long_text.begin() + 4), (Bytes{7, 254, 0x2c, 0x01}));
}

TEST(StandardCodec, RejectsMalformedInputWithAReason) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    // A hundred lists of one element each, with a null in the innermost. Nothing else is wrong
    // with these bytes, so the refusal rests on the depth alone.
    Bytes deep;
    for (int i = 0; i < 100; ++i) deep.insert(deep.end(), {12, 1});
    deep.push_back(0);
    // Sizes and counts are held against the bytes that remain. The int64 list claims 3 elements,
    // 24 bytes, with one byte left after the padding. The map that claims 2 entries needs at least
    // four bytes, one for each key and value, and has two. The map without its value has enough
    // bytes for its count, so it fails later, at the end of the message.
    const std::vector<Case> cases = {
        {"empty", {}, "end of message"},
        {"unknown tag", {42}, "unknown type tag 42"},
        {"float32 list is not spoken", {14, 0}, "unknown type tag 14"},
        {"truncated int32", {3, 1, 0, 0}, "end of message"},
        {"truncated int64", {4, 1, 0, 0, 0, 0, 0, 0}, "end of message"},
        {"truncated double padding", {6, 0, 0}, "padding"},
        {"text longer than the message", {7, 5, 'a'}, "exceeds"},
        {"truncated two-byte size", {7, 254, 1}, "end of message"},
        {"forged four-gigabyte size", {8, 255, 0xff, 0xff, 0xff, 0xff}, "exceeds"},
        {"int64 list longer than the message", {10, 3, 0, 0, 0, 0, 0, 0, 1}, "exceeds"},
        {"list count beyond the message", {12, 5, 0}, "exceeds"},
        {"map count beyond the message", {13, 2, 0, 0}, "exceeds"},
        {"map value missing", {13, 1, 7, 1, 'k'}, "end of message"},
        {"hostile nesting", deep, "too deep"},
        {"trailing bytes", {0, 0}, "trailing"},
    };
    for (const auto& c : cases) {
        auto decoded = StandardMessageCodec::DecodeMessage(c.bytes);
        ASSERT_FALSE(decoded.ok()) << c.name;
        EXPECT_THAT(decoded.error().message, testing::HasSubstr(c.reason)) << c.name;
    }
}

TEST(StandardCodec, EveryCutOfAValidMessageIsAnError) {
    EncodableValue value = EncodableMap{
        {"config", std::string(300, '{')},
        {"list", EncodableList{1.5, int64_t{9}, std::vector<double>{1, 2}, Bytes{1, 2, 3}}},
        {int32_t{3}, std::vector<int32_t>{4, 5}},
    };
    Bytes bytes = StandardMessageCodec::EncodeMessage(value);
    // The loop stops one short of the full length, which is the valid message. An empty prefix is
    // tried too.
    for (size_t length = 0; length < bytes.size(); ++length) {
        auto decoded = StandardMessageCodec::DecodeMessage(std::span(bytes.data(), length));
        EXPECT_FALSE(decoded.ok()) << "cut at " << length;
    }
    // Flipping any single byte never crashes or reads out of bounds; it may still decode.
    for (size_t i = 0; i < bytes.size(); ++i) {
        // A fresh copy each time keeps the damage to one byte, in which all eight bits are
        // inverted: the leading map tag 13 becomes 242.
        Bytes copy = bytes;
        copy[i] ^= 0xff;
        (void)StandardMessageCodec::DecodeMessage(copy);
    }
}

TEST(StandardMethodCodec, CarriesCallsAndBothEnvelopes) {
    engine::MethodCall call("writeRuleSet",
                            EncodableMap{{"name", "geoip-cn.txt"}, {"bytes", Bytes{1, 2}}});
    auto decoded_call =
        StandardMethodCodec::DecodeMethodCall(StandardMethodCodec::EncodeMethodCall(call));
    ASSERT_TRUE(decoded_call.ok());
    EXPECT_EQ(decoded_call.value().method_name(), "writeRuleSet");
    EXPECT_EQ(*decoded_call.value().Argument("name"), EncodableValue("geoip-cn.txt"));
    // A call without arguments still writes them, as a null: the final 0. Leaving it out makes the
    // call malformed.
    EXPECT_EQ(StandardMethodCodec::EncodeMethodCall(engine::MethodCall("ab")),
              (Bytes{7, 2, 'a', 'b', 0}));

    auto success =
        StandardMethodCodec::DecodeEnvelope(StandardMethodCodec::EncodeSuccessEnvelope("x"));
    ASSERT_TRUE(success.ok());
    EXPECT_EQ(std::get<EncodableValue>(success.value()), EncodableValue("x"));

    auto error = StandardMethodCodec::DecodeEnvelope(
        StandardMethodCodec::EncodeErrorEnvelope("start_failed", "服务没回应", int32_t{5}));
    ASSERT_TRUE(error.ok());
    const auto& e = std::get<engine::MethodError>(error.value());
    EXPECT_EQ(e.code, "start_failed");
    EXPECT_EQ(e.message, "服务没回应");
    EXPECT_EQ(e.details, EncodableValue(int32_t{5}));

    // An error whose message is null reads as an empty message.
    auto null_message = StandardMethodCodec::DecodeEnvelope(Bytes{1, 7, 1, 'c', 0, 0});
    // The bytes are the error kind, the code "c", a null message and null details.
    ASSERT_TRUE(null_message.ok());
    EXPECT_EQ(std::get<engine::MethodError>(null_message.value()).message, "");
}

TEST(StandardMethodCodec, RejectsMalformedCallsAndEnvelopes) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool call;
    };
    // Several rows are one byte away from valid input: the last lacks only the details of the
    // null-message envelope accepted in the test above.
    const std::vector<Case> cases = {
        {"call without name", {}, true},
        {"call name not a text", {3, 1, 0, 0, 0, 0}, true},
        {"call without arguments", {7, 1, 'a'}, true},
        {"call with trailing bytes", {7, 1, 'a', 0, 0}, true},
        {"empty envelope", {}, false},
        {"unknown envelope kind", {2, 0}, false},
        {"success without value", {0}, false},
        {"error code not a text", {1, 3, 1, 0, 0, 0, 0, 0}, false},
        {"error message a number", {1, 7, 1, 'c', 3, 1, 0, 0, 0, 0}, false},
        {"error without details", {1, 7, 1, 'c', 0}, false},
    };
    for (const auto& c : cases) {
        // The two decoders return different types, so only their ok() is kept.
        bool ok = c.call ? StandardMethodCodec::DecodeMethodCall(c.bytes).ok()
                         : StandardMethodCodec::DecodeEnvelope(c.bytes).ok();
        EXPECT_FALSE(ok) << c.name;
    }
}

}  // namespace
