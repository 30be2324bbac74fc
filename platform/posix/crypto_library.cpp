/*
 * Loads the crypto library at run time with dlopen and looks its functions up by name. The checks
 * compare each listed member of Functions with the declaration in the OpenSSL headers, so a
 * signature that differs stops the build instead of being called through a wrong pointer type.
 */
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

}  // namespace

namespace detail {

void* OpenLibrary() {
    // RTLD_NOW resolves the library's own undefined symbols here, so one that is missing gives
    // null now rather than a crash at a later call.
    return dlopen(HALVENOR_CRYPTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
}

void* FindFunction(void* library, const char* name) {
    return dlsym(library, name);
}

}  // namespace detail

}  // namespace platform::crypto_library
