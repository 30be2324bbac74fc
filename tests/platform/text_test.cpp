/*
 * Checks conversion between UTF-8 and UTF-16, above all for malformed input: the lenient functions
 * put U+FFFD in place of what they cannot convert, while the strict one returns no value.
 */
#include <gmock/gmock.h>

#include "platform/text.h"

using platform::text::Utf16ToUtf8;
using platform::text::Utf16ToUtf8Strict;
using platform::text::Utf8ToUtf16;

namespace {

TEST(PlatformText, Utf8ToUtf16) {
    struct Case {
        const char* name;
        std::string in;
        std::u16string out;
    };
    const std::vector<Case> cases = {
        {"empty", "", u""},
        {"ascii", "abc", u"abc"},
        {"chinese", "管道", u"管道"},
        {"astral plane as a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"broken two-byte sequence", "\xC3\x28", u"\uFFFD("},
        {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
        {"embedded NUL is kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    // In the broken pair C3 28, the second byte is no continuation byte, so only C3 is replaced
    // and 28 survives as "(".
    for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.name;
}

TEST(PlatformText, Utf16ToUtf8LenientAndStrict) {
    std::u16string unpaired = u"a";
    // Appended as a number because a string literal may not name a lone surrogate.
    unpaired.push_back(char16_t(0xD800));
    unpaired += u"b";
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xBD escape.
    EXPECT_EQ(Utf16ToUtf8(unpaired),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_FALSE(Utf16ToUtf8Strict(unpaired).has_value());

    std::u16string valid = u"服务 \U0001F600";
    EXPECT_EQ(Utf16ToUtf8(valid), "服务 \xF0\x9F\x98\x80");
    EXPECT_EQ(Utf16ToUtf8Strict(valid), "服务 \xF0\x9F\x98\x80");
    // Empty input is valid: the result holds an empty string, unlike the missing value that
    // signals failure.
    EXPECT_EQ(Utf16ToUtf8Strict(u""), "");
}

}  // namespace
