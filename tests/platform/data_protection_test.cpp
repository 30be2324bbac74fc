/*
 * Seals bytes with Protect and checks that Unprotect gives back the same bytes, or an empty
 * optional for input it cannot open.
 */
#include <gmock/gmock.h>

#include "platform/data_protection.h"

using platform::data_protection::Protect;
using platform::data_protection::Unprotect;

namespace {

std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(DataProtection, SealsAndOpensForTheSameUser) {
    for (std::string_view text : {"a token-123", "订阅地址 https://x.invalid/api?token=abc"}) {
        auto sealed = Protect(Bytes(text));
        ASSERT_TRUE(sealed.has_value()) << text;
        EXPECT_EQ(std::search(sealed->begin(), sealed->end(), text.begin(), text.end()),
                  sealed->end())
            << "the plain text must not show in the sealed bytes";
        EXPECT_EQ(Unprotect(*sealed), Bytes(text));
    }
}

TEST(DataProtection, AlteredOrForeignBytesDoNotOpen) {
    auto sealed = Protect(Bytes("secret value")).value();
    auto altered = sealed;
    // One flipped bit in the last byte is enough to be refused, and so is a copy one byte short.
    altered.back() ^= 0x01;
    EXPECT_FALSE(Unprotect(altered).has_value());
    EXPECT_FALSE(Unprotect(std::span(sealed).first(sealed.size() - 1)).has_value());
    // Empty input is a plain failure too, not an empty secret.
    EXPECT_FALSE(Unprotect({}).has_value());
    EXPECT_FALSE(Unprotect(Bytes("not sealed at all, just text")).has_value());
}

}  // namespace
