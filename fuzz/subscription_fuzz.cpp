// Subscription bodies as a server sends them, and token-protected ones: parsed into lines, each
// line's name, host and server key read; an encrypted body decrypts back to what was encrypted.
// The whole reading takes time linear in the body.

#include <openssl/evp.h>

#include <QByteArray>
#include <QString>

#include <memory>

#include "app/nodes/subscription.h"
#include "fuzz_support.h"

namespace {

// AES-128-ECB with PKCS#7 padding, as the panel protects a body.
QByteArray encrypt(const QByteArray& plain, const QByteArray& key) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    QByteArray out(plain.size() + 16, '\0');
    int written = 0;
    int last = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(plain.constData());
    auto* to = reinterpret_cast<unsigned char*>(out.data());
    fuzz::require(
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.constData()), nullptr) == 1 &&
            EVP_EncryptUpdate(ctx.get(), to, &written, in, int(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), to + written, &last) == 1,
        "the test's own encryption works");
    out.resize(written + last);
    return out;
}

void parseBody(const QString& body) {
    for (const ProxyNode& node : Subscription::parse(body)) {
        fuzz::require(!node.link.isEmpty(), "a parsed line has its link");
        fuzz::require(node.link == node.link.trimmed(), "a parsed link is trimmed");
        Subscription::nameOf(node.link);
        Subscription::hostOf(node.link);
        fuzz::require(Subscription::connKeyOf(node.link) == Subscription::connKeyOf(node.link),
                      "the server key is a function of the link");
        Subscription::vmessPs(node.link);
        const auto back = ProxyNode::fromJson(node.toJson());
        fuzz::require(back && *back == node, "a line survives its stored form");
    }
}

void readOne(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const QString token = QString::fromUtf8(input.part());
    const QByteArray plain(input.rest().data(), qsizetype(input.rest().size()));
    const QString body = QString::fromUtf8(plain);

    parseBody(body);
    Subscription::tryBase64Raw(body);
    SubCrypto::tryDecrypt(body, token);
    SubCrypto::tokenOf(body);

    if (const std::optional<QByteArray> key = SubCrypto::keyOf(token)) {
        fuzz::require(key->size() == 16, "a key has 16 bytes");
        const QString cipher = QString::fromLatin1(encrypt(plain, *key).toBase64());
        const std::optional<QString> back = SubCrypto::tryDecrypt(cipher, token);
        if (body.toUtf8() == plain) {
            fuzz::require(back && *back == body, "an encrypted body decrypts to itself");
            parseBody(*back);
        } else {
            fuzz::require(!back, "a body that is not UTF-8 is refused");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // About 4 ms of processor time per KiB at worst on a machine with a load of 20 (a token of
    // 500 KiB, and the body read as an address; a body of dense share links 3 ms), a third of it
    // the sanitizer's page faults; a loaded machine has been seen to take 8.5 ms. Five times the
    // worst allowed.
    fuzz::requireLinear(
        size, 20, [&] { readOne(data, size); }, "the time stays linear in the input");
    return 0;
}
