#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Per-user data protection: bytes sealed here open only for the same user on the same machine.
//   Windows: CryptProtectData / CryptUnprotectData, never showing UI.
//   POSIX:   AES-256-GCM under a random key in a file only the user can read,
//            $XDG_CONFIG_HOME/halvenor/data-protection.key (else ~/.config/...), made on first
//            use. A key file cut short is moved to "data-protection.key.bad-<UTC time>" and a new
//            key made (what the old one sealed no longer opens); processes meeting the same
//            damage agree on one new key. A key is made under "data-protection.key.lock",
//            waited for a few seconds at most (then the seal or open fails); temporary key files
//            that a killed process left are removed under it. Sealed form: version byte 1,
//            12-byte nonce, ciphertext, 16-byte tag.
namespace platform::data_protection {

// Empty input is not guaranteed to seal (Wine refuses it); callers keep empty values as they are.
std::optional<std::vector<uint8_t>> Protect(std::span<const uint8_t> plain);
// Nothing when the bytes were sealed by another user or machine, or were changed.
std::optional<std::vector<uint8_t>> Unprotect(std::span<const uint8_t> sealed);
// The name of the copy a damaged key was set aside as, when this process replaced its key since
// the last call: what the old key sealed no longer opens. Never on Windows, which keeps no key
// file.
std::optional<std::string> TakeReplacedKey();

}  // namespace platform::data_protection
