#include "platform/crypto_library.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <type_traits>

namespace platform::crypto_library {

namespace {

// The declared signatures are the library's own (checked without linking it).
#define HV_SAME_TYPE(name) \
    static_assert(std::is_same_v<decltype(&::name), decltype(Functions::name)>, #name);
HV_SAME_TYPE(EVP_CIPHER_CTX_new)
HV_SAME_TYPE(EVP_CIPHER_CTX_free)
HV_SAME_TYPE(EVP_CIPHER_CTX_ctrl)
HV_SAME_TYPE(EVP_CIPHER_CTX_set_padding)
HV_SAME_TYPE(EVP_aes_128_ecb)
HV_SAME_TYPE(EVP_aes_256_gcm)
HV_SAME_TYPE(EVP_EncryptInit_ex)
HV_SAME_TYPE(EVP_EncryptUpdate)
HV_SAME_TYPE(EVP_EncryptFinal_ex)
HV_SAME_TYPE(EVP_DecryptInit_ex)
HV_SAME_TYPE(EVP_DecryptUpdate)
HV_SAME_TYPE(EVP_DecryptFinal_ex)
HV_SAME_TYPE(RAND_bytes)
#undef HV_SAME_TYPE

const Functions* Load() {
    // Never closed: the functions are used until the process ends.
    void* library = dlopen(HALVENOR_CRYPTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static Functions f{};
    const bool all =
        detail::ResolveAll(f, [library](const char* name) { return dlsym(library, name); });
    return all ? &f : nullptr;
}

}  // namespace

const Functions* Get() {
    static const Functions* functions = Load();
    return functions;
}

}  // namespace platform::crypto_library
