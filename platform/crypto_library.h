#pragma once

// AES and secure random numbers from the system's OpenSSL crypto library, mapped the first time
// one is asked for. It is the largest library the program links, and a start shows its first
// screen without it: only sealed values, protected subscriptions and a new core secret use it.
//   POSIX:   dlopen of the library's versioned name (libcrypto.so.3).
//   Windows: libcrypto-3-x64.dll by its full path beside the program (where it ships); a copy
//            anywhere else is never taken.

#include <type_traits>

struct evp_cipher_ctx_st;
struct evp_cipher_st;
struct engine_st;

namespace platform::crypto_library {

// The functions used, with the library's own names and signatures.
struct Functions {
    evp_cipher_ctx_st* (*EVP_CIPHER_CTX_new)();
    void (*EVP_CIPHER_CTX_free)(evp_cipher_ctx_st* ctx);
    int (*EVP_CIPHER_CTX_ctrl)(evp_cipher_ctx_st* ctx, int type, int arg, void* ptr);
    int (*EVP_CIPHER_CTX_set_padding)(evp_cipher_ctx_st* ctx, int pad);
    const evp_cipher_st* (*EVP_aes_128_ecb)();
    const evp_cipher_st* (*EVP_aes_256_gcm)();
    int (*EVP_EncryptInit_ex)(evp_cipher_ctx_st* ctx, const evp_cipher_st* cipher, engine_st* impl,
                              const unsigned char* key, const unsigned char* iv);
    int (*EVP_EncryptUpdate)(evp_cipher_ctx_st* ctx, unsigned char* out, int* outl,
                             const unsigned char* in, int inl);
    int (*EVP_EncryptFinal_ex)(evp_cipher_ctx_st* ctx, unsigned char* out, int* outl);
    int (*EVP_DecryptInit_ex)(evp_cipher_ctx_st* ctx, const evp_cipher_st* cipher, engine_st* impl,
                              const unsigned char* key, const unsigned char* iv);
    int (*EVP_DecryptUpdate)(evp_cipher_ctx_st* ctx, unsigned char* out, int* outl,
                             const unsigned char* in, int inl);
    int (*EVP_DecryptFinal_ex)(evp_cipher_ctx_st* ctx, unsigned char* out, int* outl);
    int (*RAND_bytes)(unsigned char* buf, int num);
};

namespace detail {
// Each system's part: maps the library (null when it is missing) and finds a function in it.
void* OpenLibrary();
void* FindFunction(void* library, const char* name);

// Fills every function through `lookup(name)`, which answers the address or null.
template <typename Lookup>
bool ResolveAll(Functions& f, Lookup lookup) {
    bool all = true;
    auto one = [&](const char* name, auto& slot) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(lookup(name));
        all = all && slot != nullptr;
    };
    one("EVP_CIPHER_CTX_new", f.EVP_CIPHER_CTX_new);
    one("EVP_CIPHER_CTX_free", f.EVP_CIPHER_CTX_free);
    one("EVP_CIPHER_CTX_ctrl", f.EVP_CIPHER_CTX_ctrl);
    one("EVP_CIPHER_CTX_set_padding", f.EVP_CIPHER_CTX_set_padding);
    one("EVP_aes_128_ecb", f.EVP_aes_128_ecb);
    one("EVP_aes_256_gcm", f.EVP_aes_256_gcm);
    one("EVP_EncryptInit_ex", f.EVP_EncryptInit_ex);
    one("EVP_EncryptUpdate", f.EVP_EncryptUpdate);
    one("EVP_EncryptFinal_ex", f.EVP_EncryptFinal_ex);
    one("EVP_DecryptInit_ex", f.EVP_DecryptInit_ex);
    one("EVP_DecryptUpdate", f.EVP_DecryptUpdate);
    one("EVP_DecryptFinal_ex", f.EVP_DecryptFinal_ex);
    one("RAND_bytes", f.RAND_bytes);
    return all;
}
}  // namespace detail

// Loaded once per process, from any thread. Null when the library or one of the functions is
// missing; every caller then fails its operation as it would on a refused key.
const Functions* Get();

}  // namespace platform::crypto_library
