#include <gmock/gmock.h>

#include <sys/stat.h>

#include "platform/data_protection.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(DataProtectionKey, IsPrivateToTheUserAndSeparatesUsers) {
    TempDir alice, bob;
    std::vector<uint8_t> sealed;
    {
        ScopedEnv config(u"XDG_CONFIG_HOME", alice.u16());
        sealed = platform::data_protection::Protect(Bytes("alice's token")).value();
        struct stat info {};
        ASSERT_EQ(stat((alice.path() / "halvenor" / "data-protection.key").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_size, 32);
    }
    {
        ScopedEnv config(u"XDG_CONFIG_HOME", bob.u16());
        EXPECT_FALSE(platform::data_protection::Unprotect(sealed).has_value())
            << "another user's key cannot open it";
    }
    ScopedEnv config(u"XDG_CONFIG_HOME", alice.u16());
    EXPECT_EQ(platform::data_protection::Unprotect(sealed), Bytes("alice's token"));
}

// The authenticated cipher covers every byte: version, nonce, ciphertext and tag.
TEST(DataProtectionKey, AnyAlteredByteFailsToOpen) {
    auto sealed = platform::data_protection::Protect(Bytes("secret value")).value();
    for (size_t i = 0; i < sealed.size(); ++i) {
        auto altered = sealed;
        altered[i] ^= 0x80;
        EXPECT_FALSE(platform::data_protection::Unprotect(altered).has_value()) << "byte " << i;
    }
}

}  // namespace
