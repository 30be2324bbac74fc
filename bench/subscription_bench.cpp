/*
 * Times how fast subscription text becomes a list of nodes, in three forms: plain, Base64, and
 * encrypted with Base64 around it. The text is generated, kept per size and wrapped before the
 * timed loop, so the loop holds just the decryption, the parsing and a check. That check compares
 * the number of nodes with the number of lines, so each generated line has to yield exactly one
 * node.
 */
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <openssl/evp.h>

#include "app/nodes/subscription.h"
#include "bench/bench_report.h"

namespace {

// kKey is written out by hand from this token, so change the two together; its 16 characters are
// the key length of AES-128.
const QString kToken = QStringLiteral("0123456789abcdefXYZW");
const QByteArray kKey = "01234567cdefXYZW";  // the token's first and last 8 characters

// `n` goes into both the name and the host: 4 gives "香港 4" and hk4.example.com. It is put into the
// JSON unescaped, so it must stay plain digits.
QString vmessLink(const QString& n) {
    const QString json =
        R"({"v":"2","ps":"香港 )" + n + R"(","add":"hk)" + n +
        R"(.example.com","port":"443","id":"2b1c7f3e-0000-4000-8000-000000000001",)"
        R"("aid":"0","net":"ws","path":"/ws","tls":"tls"})";
    return "vmess://" + QString::fromLatin1(json.toUtf8().toBase64());
}

// A panel-sized subscription with every scheme; the vmess lines are named only by their JSON.
QString plainBody(int lines) {
    QString body;
    for (int i = 0; i < lines; ++i) {
        const QString n = QString::number(i);
        // The five schemes take turns, so 1000 lines hold 200 of each.
        switch (i % 5) {
            case 0:
                body += "trojan://pw" + n + "@t" + n +
                        ".example.com:443?sni=t.example.com&type=tcp#%E6%97%A5%E6%9C%AC+" + n;
                break;
            case 1:
                body += "vless://2b1c7f3e-0000-4000-8000-" + n.rightJustified(12, '0') + "@v" + n +
                        ".example.com:443?type=ws&security=tls&path=%2Fws#US%20" + n;
                break;
            case 2:
                body += "ss://YWVzLTI1Ni1nY206cGFzcw@203.0.113." + QString::number(i % 250) +
                        ":8388#SS-" + n;
                break;
            case 3:
                body += "anytls://secret@a" + n + ".example.com:443?insecure=0#AnyTLS " + n;
                break;
            case 4:
                body += vmessLink(n);
                break;
        }
        // The last line gets its ending too, and the count check expects no node from the
        // emptiness after it.
        body += "\r\n";
    }
    return body;
}

QString base64Body(const QString& plain) {
    return QString::fromLatin1(plain.toUtf8().toBase64());
}

QString encryptedBody(const QString& plain) {
    QByteArray bytes = plain.toUtf8();
    // Padding adds 1 to 16 bytes, so 32 spare bytes are enough.
    QByteArray out(bytes.size() + 32, '\0');
    int written = 0;
    int tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                       reinterpret_cast<const unsigned char*>(kKey.constData()), nullptr);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                      reinterpret_cast<const unsigned char*>(bytes.constData()),
                      static_cast<int>(bytes.size()));
    // Writes the final padded block behind what the update wrote. For 100 bytes the update gives
    // 96 and this call 16, so the result is cut to 112.
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + written, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(written + tail);
    return QString::fromLatin1(out.toBase64());
}

// The bodies are built once per size: building one costs more than parsing it.
const QString& plain(int lines) {
    // The returned reference holds until a later insert moves the entries, so callers copy the
    // text or use it at once.
    static QHash<int, QString> bodies;
    auto it = bodies.find(lines);
    if (it == bodies.end()) it = bodies.insert(lines, plainBody(lines));
    return *it;
}

// Without this, a parse that gave up early would look like a fast one.
void checkCount(benchmark::State& state, qsizetype count) {
    if (count != state.range(0)) state.SkipWithError("wrong node count");
}

void BM_ParsePlain(benchmark::State& state) {
    const QString body = plain(int(state.range(0)));
    for (auto _ : state) {
        QList<ProxyNode> nodes = Subscription::parse(body);
        benchmark::DoNotOptimize(nodes);
        checkCount(state, nodes.size());
    }
    // QString stores UTF-16, hence two bytes per character. In each benchmark the rate refers to
    // the input as wrapped, not to the plain text inside.
    state.SetBytesProcessed(state.iterations() * body.size() * 2);
}

void BM_ParseBase64(benchmark::State& state) {
    const QString body = base64Body(plain(int(state.range(0))));
    for (auto _ : state) {
        QList<ProxyNode> nodes = Subscription::parse(body);
        benchmark::DoNotOptimize(nodes);
        checkCount(state, nodes.size());
    }
    state.SetBytesProcessed(state.iterations() * body.size() * 2);
}

void BM_DecryptAndParse(benchmark::State& state) {
    const QString body = encryptedBody(plain(int(state.range(0))));
    for (auto _ : state) {
        std::optional<QString> text = SubCrypto::tryDecrypt(body, kToken);
        // A failed decryption becomes an empty text, which the count check then reports as an
        // error.
        QList<ProxyNode> nodes = Subscription::parse(text.value_or(QString()));
        benchmark::DoNotOptimize(nodes);
        checkCount(state, nodes.size());
    }
    state.SetBytesProcessed(state.iterations() * body.size() * 2);
}

}  // namespace

// The arguments are line counts, read back as range(0). At tenfold steps, a time that grows more
// than tenfold shows a cost beyond linear.
BENCHMARK(BM_ParsePlain)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::worstOfRuns);
BENCHMARK(BM_ParseBase64)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::worstOfRuns);
BENCHMARK(BM_DecryptAndParse)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::worstOfRuns);
