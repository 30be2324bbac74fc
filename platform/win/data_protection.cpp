/*
 * Seals and opens byte strings with Windows DPAPI under the current user's account, without
 * showing a prompt: a call that would need one gives nullopt like other failures.
 */
#include "platform/data_protection.h"

#include <windows.h>
#include <dpapi.h>

#include <climits>

namespace platform::data_protection {
namespace {

using CryptFn = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR*, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*,
                              DWORD, DATA_BLOB*);

std::optional<std::vector<uint8_t>> Run(std::span<const uint8_t> input, bool protect) {
    // DATA_BLOB counts in 32 bits; a size of 4294967297 would be cut to 1.
    if (input.size() > UINT_MAX) return std::nullopt;
    DATA_BLOB in{static_cast<DWORD>(input.size()), const_cast<BYTE*>(input.data())};
    DATA_BLOB out{};
    BOOL ok = protect ? CryptProtectData(&in, L"", nullptr, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &out)
                      : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr,
                                           CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok) return std::nullopt;
    // DPAPI allocated this buffer: copy it out first, then wipe it, as it holds the plain bytes
    // after unprotecting, and release it with LocalFree.
    std::vector<uint8_t> bytes(out.pbData, out.pbData + out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return bytes;
}

}  // namespace

std::optional<std::vector<uint8_t>> Protect(std::span<const uint8_t> plain) {
    return Run(plain, true);
}

std::optional<std::vector<uint8_t>> Unprotect(std::span<const uint8_t> sealed) {
    return Run(sealed, false);
}

std::optional<std::string> TakeReplacedKey() {
    return std::nullopt;
}

}  // namespace platform::data_protection
