/*
 * Runs single HTTP requests through libcurl, loaded at run time and driven by Qt's event loop
 * instead of a thread. runHop wraps a request in a Transfer, has its Client add it to a curl multi
 * handle, and suspends until the transfer ends or the cap passes. Curl asks for socket and timer
 * events through callbacks; these events lead to Client::act, which lets curl work and then
 * collects what ended. Header and body callbacks fill the Transfer meanwhile, holding it to its
 * bounds and inflating as data arrives. Results are written first and waiters woken later from the
 * event loop, because a resumed waiter may destroy the client.
 */
#include "app/net/net_transfer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <type_traits>

#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "platform/curl_library.h"

namespace net_client {

namespace {

// The functions used, under shorter names than the library's: curl's headers define its own
// names as macros that check the arguments' types.
struct CurlApi {
    // decltype reads only the declarations, so these slots create no link-time reference to the
    // library. A function added here needs its own line in loadApi as well: the completeness check
    // there sees only the names it looks up.
    decltype(&::curl_global_init) globalInit;
    decltype(&::curl_easy_init) easyInit;
    decltype(&::curl_easy_cleanup) easyCleanup;
    decltype(&::curl_easy_setopt) easySetopt;
    decltype(&::curl_easy_strerror) easyStrerror;
    decltype(&::curl_multi_init) multiInit;
    decltype(&::curl_multi_cleanup) multiCleanup;
    decltype(&::curl_multi_setopt) multiSetopt;
    decltype(&::curl_multi_add_handle) multiAddHandle;
    decltype(&::curl_multi_remove_handle) multiRemoveHandle;
    decltype(&::curl_multi_socket_action) multiSocketAction;
    decltype(&::curl_multi_info_read) multiInfoRead;
    decltype(&::curl_slist_append) slistAppend;
    decltype(&::curl_slist_free_all) slistFreeAll;
    decltype(&::curl_version_info) versionInfo;
};

// The callback that sees the server's address before the request goes out.
constexpr unsigned kOldestVersion = 0x075500;  // 7.85.0: protocols named by text

// Gives the filled table, or null when the library cannot be opened, a function is missing, the
// version is below the minimum or the global setup fails. The table is static, so the pointer
// stays valid for the whole run.
const CurlApi* loadApi() {
    void* library = platform::curl_library::Open();
    if (!library) return nullptr;
    static CurlApi api{};
    bool all = true;
    auto one = [&](const char* name, auto& slot) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
            platform::curl_library::Find(library, name));
        all = all && slot != nullptr;
    };
    one("curl_global_init", api.globalInit);
    one("curl_easy_init", api.easyInit);
    one("curl_easy_cleanup", api.easyCleanup);
    one("curl_easy_setopt", api.easySetopt);
    one("curl_easy_strerror", api.easyStrerror);
    one("curl_multi_init", api.multiInit);
    one("curl_multi_cleanup", api.multiCleanup);
    one("curl_multi_setopt", api.multiSetopt);
    one("curl_multi_add_handle", api.multiAddHandle);
    one("curl_multi_remove_handle", api.multiRemoveHandle);
    one("curl_multi_socket_action", api.multiSocketAction);
    one("curl_multi_info_read", api.multiInfoRead);
    one("curl_slist_append", api.slistAppend);
    one("curl_slist_free_all", api.slistFreeAll);
    one("curl_version_info", api.versionInfo);
    if (!all) return nullptr;
    const curl_version_info_data* version = api.versionInfo(CURLVERSION_NOW);
    if (!version || version->version_num < kOldestVersion) return nullptr;
    // The global setup has to succeed before the first easy or multi handle is made, so it belongs
    // here, ahead of handing out the table.
    if (api.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &api;
}

// Mapped on the UI thread, at the first request: nothing the first screen shows needs it.
const CurlApi* curlApi() {
    // The static runs the loading once and keeps its outcome, a failure included: later calls get
    // the same null without another try or another log line.
    static const CurlApi* const api = [] {
        const CurlApi* loaded = loadApi();
        if (!loaded) DiagLog::add(QStringLiteral("网络: 网络库 libcurl 打不开或太旧,连不了服务器"));
        return loaded;
    }();
    return api;
}

// Addresses that isLocalAddress lets pass before any other test; empty unless treatAsPublicForTest
// filled it.
QList<QHostAddress>& publicForTest() {
    static QList<QHostAddress> addresses;
    return addresses;
}

// The clients alive. Requests still under way when the process ends stay reachable from here, as
// they are from a running client, and not only from the callers suspended on them; the set itself
// is never freed, so it is there to the very end.
QSet<const void*>& liveClients() {
    static auto* const clients = new QSet<const void*>;
    return *clients;
}

// Extra certificates in PEM form, read by Transfer::setUp; while empty, no certificate blob is
// given to curl.
QByteArray& extraTrust() {
    static QByteArray pem;
    return pem;
}

QString tooLargeText(qsizetype bound) {
    return QStringLiteral("answer larger than %1 bytes").arg(bound);
}

// Other 3xx statuses, such as 304, are ordinary answers here, even with a Location header.
bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A line break inside a name or value would begin another header line, and a zero byte would end
// the C string that curl is given.
bool safeHeaderText(const QByteArray& text) {
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

// Inflates a gzip or deflate body as it arrives, into the answer and within its bound. A stream
// that has not reached its end when the transfer does is a cut answer, whatever the framing said.
class Inflater {
  public:
    // `ok` means the input was consumed, `over` that the inflated body would pass its bound,
    // `broken` that the data cannot be decoded. Transfer::body turns the last two into different
    // errors.
    enum class Fed { ok, over, broken };

    explicit Inflater(bool deflate) : m_deflate(deflate) {
        // 15 + 32: a gzip or a zlib header, whichever comes.
        m_ready = inflateInit2(&m_z, 15 + 32) == Z_OK;
    }
    // After a failed init there is no zlib state to free.
    ~Inflater() {
        if (m_ready) inflateEnd(&m_z);
    }
    // The stream struct points to state that zlib allocated; a copy would release it a second
    // time.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Takes one piece of the compressed body and appends what it yields to `out`, at most 32 KiB
    // per round. It keeps the stream's state between calls, so pieces may be cut anywhere. `bound`
    // limits the whole of `out`, not just this piece.
    Fed feed(const char* data, size_t size, QByteArray& out, qsizetype bound) {
        if (!m_ready) return Fed::broken;
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_z.avail_in = uInt(size);
        // Read before inflating, since the counters move with the first bytes. Only while nothing
        // has been consumed can the raw retry start over from `data`, because earlier pieces are
        // not kept.
        const bool first = m_z.total_in == 0 && m_z.total_out == 0;
        for (;;) {
            if (m_ended && m_z.avail_in > 0) {
                // Another gzip member; anything else after the end is not part of a body.
                if (m_deflate || inflateReset(&m_z) != Z_OK) return Fed::broken;
                m_ended = false;
            }
            Bytef chunk[32 * 1024];
            m_z.next_out = chunk;
            m_z.avail_out = sizeof chunk;
            const int rc = inflate(&m_z, Z_NO_FLUSH);
            const qsizetype produced = qsizetype(sizeof chunk - m_z.avail_out);
            // Checked before appending, so `out` cannot pass the bound however strongly the data
            // expands. With a bound of 2097152 and 2097000 bytes held, 152 more fit: a round that
            // produces 200 ends as `over`.
            if (produced > bound - out.size()) return Fed::over;
            out.append(reinterpret_cast<const char*>(chunk), produced);
            if (rc == Z_STREAM_END) {
                m_ended = true;
                if (m_z.avail_in == 0) return Fed::ok;
                continue;
            }
            if (rc == Z_DATA_ERROR && first && m_deflate && !m_raw)
                return retryRaw(data, size, out, bound);
            // Reached when the round before used the last input while exactly filling the chunk:
            // there was nothing left to do, which is no error.
            if (rc == Z_BUF_ERROR) return Fed::ok;  // all taken; more input is needed
            if (rc != Z_OK) return Fed::broken;
            // With room left in the chunk, zlib has nothing more to give. A full chunk may mean
            // output still pending inside zlib, so the loop goes round again even without input.
            if (m_z.avail_in == 0 && m_z.avail_out != 0) return Fed::ok;
        }
    }
    bool ended() const { return m_ended; }

  private:
    // Some servers send "deflate" as a bare stream without its zlib header.
    Fed retryRaw(const char* data, size_t size, QByteArray& out, qsizetype bound) {
        // Starts over with a new stream and feeds the same piece again. m_raw is set before that
        // call, so a second data error is final and cannot recurse. Negative window bits tell zlib
        // to expect neither header nor checksum.
        inflateEnd(&m_z);
        m_z = z_stream{};
        m_raw = true;
        m_ready = inflateInit2(&m_z, -15) == Z_OK;
        return feed(data, size, out, bound);
    }

    z_stream m_z{};
    bool m_ready = false;
    bool m_deflate;
    bool m_raw = false;
    // True while the last stream read is complete; it goes back to false when another gzip member
    // begins.
    bool m_ended = false;
};

}  // namespace

// Gives the first match. Names are stored in lower case and compared exactly, so `name` must be
// lower case too; a missing header and an empty one look the same.
QByteArray HopResult::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return {};
}

// All the values in order of arrival, for headers that may come several times, such as
// "set-cookie"; the same lower-case rule applies.
QList<QByteArray> HopResult::headerValues(const QByteArray& name) const {
    QList<QByteArray> values;
    for (const auto& [key, value] : headers) {
        if (key == name) values << value;
    }
    return values;
}

// One request on a client: the easy handle, what has arrived so far, and the result its waiter
// receives from the event loop.
class Transfer {
  public:
    explicit Transfer(HopRequest request) : m_request(std::move(request)) {}
    // The easy handle goes first, as it still refers to the header list. By then it must have left
    // the multi handle, which Client::collect, Client::cancel and the client's destructor see to.
    // Without setUp m_api is null and there is nothing to free.
    ~Transfer() {
        if (m_api && m_easy) m_api->easyCleanup(m_easy);
        if (m_api && m_headerList) m_api->slistFreeAll(m_headerList);
    }
    // Curl holds pointers to this object and to its buffers, so it must stay at one address.
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy() const { return m_easy; }
    QCoro::Task<bool> finished() const { return m_done.wait(); }
    const HopRequest& request() const { return m_request; }

    bool setUp(const CurlApi& api, const Client& client, QString* error);
    // curl ended the transfer with `code`.
    void finish(CURLcode code);
    // We ended it, or its client did.
    void abandon(const QString& why);
    // Tells the waiter. Never inside curl's own call: the waiter may start the next request or
    // end the client.
    void wake() { m_done.set(true); }
    // Moves the result out, so it can be taken once, after finish or abandon has written it.
    HopResult take() { return std::move(m_result); }

  private:
    // Why one of our callbacks ended the transfer. Curl itself only sees a callback that took too
    // few bytes and reports a general write error, so finish looks here before it looks at the
    // code.
    enum class Stop { none, redirect, tooLarge, encoding, head };

    // Curl takes plain C functions, hence static ones; `self` is the Transfer registered as their
    // data.
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onWrite(char* data, size_t size, size_t count, void* self);
    static int onPrereq(void* self, char* peerIp, char* localIp, int peerPort, int localPort);
    size_t header(const QByteArray& line);
    size_t body(const char* data, size_t size);
    bool headEnded();
    QString errorText(CURLcode code) const;

    // Kept for the life of the handle: curl does not copy the body given as CURLOPT_POSTFIELDS and
    // reads it from here while sending.
    HopRequest m_request;
    const CurlApi* m_api = nullptr;
    CURL* m_easy = nullptr;
    curl_slist* m_headerList = nullptr;
    QByteArray m_url;
    // Curl writes its detailed message here for as long as the handle exists, so the buffer lives
    // beside it.
    char m_errorBuffer[CURL_ERROR_SIZE] = {};

    bool m_requestOut = false;    // the connection was up and the request went out
    bool m_reached = false;       // a status line arrived, 1xx included
    bool m_refusedPeer = false;   // the server's address is not public
    std::optional<int> m_status;  // of the head being read
    bool m_headDone = false;      // the final head has arrived
    // Counts every head of the transfer together, interim ones included; a new status line does
    // not reset it.
    qsizetype m_headBytes = 0;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    std::optional<QByteArray> m_location;
    std::unique_ptr<Inflater> m_inflater;
    // The body as the caller gets it, already inflated; m_rawBytes counts what came over the wire.
    QByteArray m_body;
    qsizetype m_rawBytes = 0;
    Stop m_stop = Stop::none;
    QHostAddress m_peer;

    // Whichever of finish and abandon comes first decides the result; the other then does nothing.
    bool m_finished = false;
    HopResult m_result;
    SharedResult<bool> m_done;
};

namespace {
// Far more than any answer's head; a server that sends more is not answering.
constexpr qsizetype kMaxHeadBytes = 256 * 1024;
}  // namespace

// Creates the easy handle and gives it every option before it joins the multi handle. On false,
// `error` holds the reason and the destructor frees whatever was made so far.
bool Transfer::setUp(const CurlApi& api, const Client& client, QString* error) {
    m_api = &api;
    m_easy = api.easyInit();
    if (!m_easy) {
        *error = QStringLiteral("network library failed");
        return false;
    }
    bool ok = true;
    auto set = [this, &ok](CURLoption option, auto value) {
        // The call stands before `&& ok`, so later options are still set after a failure, and one
        // refusal is enough to make the whole setup fail.
        ok = m_api->easySetopt(m_easy, option, value) == CURLE_OK && ok;
    };
    m_url = m_request.url.toEncoded();
    set(CURLOPT_URL, m_url.constData());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    // Never a proxy from the environment; the system proxy may point at our own core.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // One limit serves both connecting and silence afterwards: less than 1 byte per second for
    // this long ends the transfer. The second use is in whole seconds, rounded up: 12000 ms gives
    // 12, 1500 ms gives 2. The minimum of 1 ms matters because curl reads zero as its default
    // connect timeout and as no speed check.
    const int64_t stall = std::max<int64_t>(client.stallTimeoutMs(), 1);
    set(CURLOPT_CONNECTTIMEOUT_MS, long(stall));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, long((stall + 999) / 1000));
    // A limit on the whole transfer kept by curl itself, separate from the cap that runHop waits
    // for; zero or less leaves it off.
    if (m_request.realCapMs > 0) set(CURLOPT_TIMEOUT_MS, long(m_request.realCapMs));
    set(CURLOPT_BUFFERSIZE, 64L * 1024);
    set(CURLOPT_ERRORBUFFER, m_errorBuffer);
    set(CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_PREREQFUNCTION, &Transfer::onPrereq);
    set(CURLOPT_PREREQDATA, static_cast<void*>(this));
    // On Windows the system's certificate store; elsewhere the system's bundle.
    set(CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
    if (!extraTrust().isEmpty()) {
        // The struct is gone at the end of this block and the certificates may be replaced later,
        // so curl is told to copy the data.
        curl_blob blob{extraTrust().data(), size_t(extraTrust().size()), CURL_BLOB_COPY};
        set(CURLOPT_CAINFO_BLOB, &blob);
    }
    if (m_request.freshConnection) {
        set(CURLOPT_FRESH_CONNECT, 1L);
        set(CURLOPT_FORBID_REUSE, 1L);
    }
    const QByteArray& method = m_request.method;
    const bool hasBody = !m_request.body.isEmpty();
    if (method == "HEAD" && !hasBody) {
        set(CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && !hasBody) {
        set(CURLOPT_HTTPGET, 1L);
    } else {
        // Replaces only the method word of the request. A DELETE with a body is sent by curl's
        // POST path under its own name; a PUT without a body gets just the new word and no body
        // options.
        if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.constData());
        if (method == "POST" || hasBody) {
            // Always given for a POST: without it curl would read the body from standard input.
            set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_request.body.size()));
            set(CURLOPT_POSTFIELDS, m_request.body.constData());
        }
    }
    bool contentType = false;
    bool acceptEncoding = false;
    for (const auto& [name, value] : m_request.headers) {
        // A header that cannot be written as one line is left out and the request goes on without
        // it.
        if (name.isEmpty() || !safeHeaderText(name) || !safeHeaderText(value)) continue;
        contentType = contentType || name.compare("content-type", Qt::CaseInsensitive) == 0;
        acceptEncoding =
            acceptEncoding || name.compare("accept-encoding", Qt::CaseInsensitive) == 0;
        // curl drops a header written "Name:"; "Name;" sends it empty.
        const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
        m_headerList = api.slistAppend(m_headerList, line.constData());
    }
    // curl's own additions: a form type on every body and a wait for "100 Continue" on large ones.
    if (!contentType) m_headerList = api.slistAppend(m_headerList, "Content-Type:");
    // A name with nothing after the colon removes curl's own header of that name.
    m_headerList = api.slistAppend(m_headerList, "Expect:");
    // Written as a plain header, not through curl's decoding option, so curl hands the body over
    // still compressed and both its wire size and its inflated size can be held to the bound. The
    // codings named are ones headEnded can set up an Inflater for.
    if (!acceptEncoding)
        m_headerList = api.slistAppend(m_headerList, "Accept-Encoding: gzip, deflate");
    set(CURLOPT_HTTPHEADER, m_headerList);
    if (!ok) *error = QStringLiteral("network library refused the request");
    return ok;
}

size_t Transfer::onHeader(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->header(QByteArray(data, qsizetype(size * count)));
}

size_t Transfer::onWrite(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->body(data, size * count);
}

// Runs once the connection is up and before the request is written, so it judges the address
// really connected to, whatever the name resolved to. Refusing here leaves m_requestOut false, and
// finish then reports the request as not sent.
int Transfer::onPrereq(void* self, char* peerIp, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(self);
    transfer->m_peer = QHostAddress(QString::fromLatin1(peerIp));
    if (transfer->m_request.publicPeerOnly && isLocalAddress(transfer->m_peer)) {
        transfer->m_refusedPeer = true;
        return CURL_PREREQFUNC_ABORT;
    }
    transfer->m_requestOut = true;
    return CURL_PREREQFUNC_OK;
}

// Takes one header line at a time. Returning its size goes on; returning 0 makes curl end the
// transfer, with the reason left in m_stop.
size_t Transfer::header(const QByteArray& line) {
    // Trailers of a chunked body come after the head; they change nothing.
    if (m_headDone) return size_t(line.size());
    m_headBytes += line.size();
    if (m_headBytes > kMaxHeadBytes) {
        m_stop = Stop::head;
        return 0;
    }
    if (line.startsWith("HTTP/")) {
        m_reached = true;
        // A new status line starts a new head, so headers of an interim answer do not mix with
        // those of the final one.
        m_headers.clear();
        bool number = false;
        // The second word is the status: "HTTP/1.1 200 OK" gives 200. A missing or unreadable
        // number leaves m_status empty, and finish does not count that as an answer.
        const int status = line.split(' ').value(1).toInt(&number);
        m_status = number ? std::optional<int>(status) : std::nullopt;
        return size_t(line.size());
    }
    const QByteArray text = line.trimmed();
    if (text.isEmpty()) {
        if (!m_status) return size_t(line.size());
        // An interim answer ("100 Continue"); the real head follows.
        if (*m_status < 200) {
            m_status.reset();
            return size_t(line.size());
        }
        m_headDone = true;
        // Set after m_headDone, so that errorText knows the head was complete even when the
        // transfer is stopped here.
        return headEnded() ? size_t(line.size()) : 0;
    }
    const qsizetype colon = text.indexOf(':');
    // Lines without a colon, or with nothing before it, are skipped. Lower-casing the name here is
    // what lets the lookups compare exactly.
    if (colon > 0)
        m_headers.append({text.left(colon).trimmed().toLower(), text.mid(colon + 1).trimmed()});
    return size_t(line.size());
}

// False ends the transfer here: a redirect (its body says nothing), a declared length over the
// bound, or an encoding we did not ask for.
bool Transfer::headEnded() {
    auto value = [this](const char* name) {
        for (const auto& [key, text] : m_headers) {
            if (key == name) return text;
        }
        return QByteArray();
    };
    // A redirect status without a Location has nowhere to go and is read as an ordinary answer,
    // body included.
    if (isRedirectStatus(*m_status) && !value("location").isEmpty()) {
        m_location = value("location");
        m_stop = Stop::redirect;
        return false;
    }
    // An answer to HEAD may declare the length and coding of a body that does not follow, so
    // neither is checked.
    if (m_request.method == "HEAD") return true;
    bool known = false;
    const qlonglong length = value("content-length").toLongLong(&known);
    // A length equal to the bound passes. With a bound of 2097152, a declared 3000000 stops the
    // transfer before its body is read; without a usable length, the count in `body` does the
    // work.
    if (known && length > m_request.maxBodyBytes) {
        m_stop = Stop::tooLarge;
        return false;
    }
    const QByteArray coding = value("content-encoding").trimmed().toLower();
    if (coding == "gzip" || coding == "x-gzip" || coding == "deflate") {
        m_inflater = std::make_unique<Inflater>(coding == "deflate");
    } else if (!coding.isEmpty() && coding != "identity") {
        m_stop = Stop::encoding;
        return false;
    } else if (known && length > 0) {
        // The length has passed the bound check above, so a server cannot make this reserve more
        // than the bound. For a compressed body it would not tell the final size.
        m_body.reserve(qsizetype(length));
    }
    return true;
}

// Takes a piece of the body as it arrives; any return other than `size` makes curl end the
// transfer. The wire count is checked before the piece is stored or inflated.
size_t Transfer::body(const char* data, size_t size) {
    m_rawBytes += qsizetype(size);
    // Compressed or not, what comes over the wire is held to the bound as well.
    if (m_rawBytes > m_request.maxBodyBytes) {
        m_body.clear();
        m_stop = Stop::tooLarge;
        return 0;
    }
    if (!m_inflater) {
        m_body.append(data, qsizetype(size));
        return size;
    }
    switch (m_inflater->feed(data, size, m_body, m_request.maxBodyBytes)) {
        case Inflater::Fed::ok:
            return size;
        case Inflater::Fed::over:
            m_body.clear();
            m_stop = Stop::tooLarge;
            return 0;
        case Inflater::Fed::broken:
            m_stop = Stop::encoding;
            return 0;
    }
    return 0;
}

// Once the head is in, the various codes for a lost connection mean the same to the caller, a cut
// answer, and get one text. Otherwise curl's general text is joined with the detail from the error
// buffer, if there is one.
QString Transfer::errorText(CURLcode code) const {
    if (m_headDone) {
        switch (code) {
            case CURLE_PARTIAL_FILE:
            case CURLE_RECV_ERROR:
            case CURLE_GOT_NOTHING:
            case CURLE_HTTP2:
            case CURLE_HTTP2_STREAM:
                return QStringLiteral("connection closed before the end of the answer");
            default:
                break;
        }
    }
    if (code == CURLE_OPERATION_TIMEDOUT) return QStringLiteral("timed out");
    QString text = QString::fromUtf8(m_api->easyStrerror(code));
    const QString detail = QString::fromUtf8(m_errorBuffer).trimmed();
    if (!detail.isEmpty()) text += QStringLiteral(": ") + detail;
    return text;
}

// Turns the collected state into the result. The order matters: our own stop reason first, then a
// refused peer, then curl's code, since in the first two cases the code only says that a callback
// ended it. Status is given only for a redirect or a complete answer.
void Transfer::finish(CURLcode code) {
    if (m_finished) return;
    m_finished = true;
    HopResult& r = m_result;
    // Either sign is enough: the request was let out on a live connection, or some status line
    // came back.
    r.sent = m_requestOut || m_reached;
    // Handed over for failed transfers too, so headers that did arrive can still be read.
    r.headers = m_headers;
    r.peer = m_peer;
    switch (m_stop) {
        case Stop::redirect:
            r.status = m_status;
            r.location = m_location;
            break;
        case Stop::tooLarge:
            r.tooLarge = true;
            r.error = tooLargeText(m_request.maxBodyBytes);
            break;
        case Stop::encoding:
            r.error = QStringLiteral("answer in an encoding that could not be read");
            break;
        case Stop::head:
            r.error = QStringLiteral("answer head too large");
            break;
        case Stop::none:
            if (m_refusedPeer) {
                r.error = QStringLiteral("refused: ") + m_peer.toString() +
                          QStringLiteral(" is a local address");
            } else if (code != CURLE_OK) {
                r.error = errorText(code);
            } else if (m_inflater && !m_inflater->ended()) {
                // Curl was content, for instance because the server closed a connection whose
                // answer declared no length, but the compressed stream had not reached its end.
                r.error = QStringLiteral("compressed answer cut short");
            } else if (!m_status) {
                r.error = QStringLiteral("no answer");
            } else {
                r.status = m_status;
                r.body = std::move(m_body);
            }
            break;
    }
    m_body = QByteArray();
}

// Leaves a failure with `why` and without a status or body. `sent` is still worked out as in
// finish, so the caller can tell whether the server may have seen the request.
void Transfer::abandon(const QString& why) {
    if (m_finished) return;
    m_finished = true;
    m_result.sent = m_requestOut || m_reached;
    m_result.peer = m_peer;
    m_result.error = why;
    m_body = QByteArray();
}

namespace {
// For a request whose client is going: the event loop tells its waiter.
void wakeLater(std::shared_ptr<Transfer> transfer) {
    // Queued on the application and not on the client, whose pending calls are dropped when it is
    // destroyed. The captured pointer keeps the transfer alive until then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [transfer] { transfer->wake(); }, Qt::QueuedConnection);
}
}  // namespace

// The way into Client for curl's C callbacks and for runHop; the `client` argument of the
// callbacks is the pointer registered in Client's constructor.
struct ClientAccess {
    static int onSocket(CURL*, curl_socket_t socket, int what, void* client, void*) {
        static_cast<Client*>(client)->watch(qintptr(socket), what);
        return 0;
    }
    static int onTimer(CURLM*, long timeoutMs, void* client) {
        auto* self = static_cast<Client*>(client);
        // A negative value means curl has no timeout pending, so an earlier one must not fire.
        // Other values replace the running timer and are cut to what QTimer's int can hold.
        if (timeoutMs < 0) {
            self->m_timer.stop();
        } else {
            // Never inside curl's call: the timer runs it from the loop, at once for 0.
            self->m_timer.start(int(std::min<long>(timeoutMs, INT_MAX)));
        }
        return 0;
    }
    static bool start(Client& client, const std::shared_ptr<Transfer>& transfer, QString* error) {
        return client.start(transfer, error);
    }
    static void cancel(Client& client, Transfer* transfer, const QString& why) {
        client.cancel(transfer, why);
    }
};

// Without the library or a multi handle the client still exists, but `start` turns down each
// request with an error.
Client::Client(int64_t stallTimeoutMs, CookieStore* cookies)
    : m_stallMs(stallTimeoutMs), m_cookies(cookies) {
    liveClients().insert(this);
    m_timer.setSingleShot(true);
    // Curl's timeouts are passed on as an action on no particular socket. The timer is single-shot
    // because curl asks for the next one itself.
    connect(&m_timer, &QTimer::timeout, this, [this] { act(qintptr(CURL_SOCKET_TIMEOUT), 0); });
    const CurlApi* api = curlApi();
    if (!api) return;
    m_multi = api->multiInit();
    if (!m_multi) return;
    api->multiSetopt(m_multi, CURLMOPT_SOCKETFUNCTION, &ClientAccess::onSocket);
    api->multiSetopt(m_multi, CURLMOPT_SOCKETDATA, static_cast<void*>(this));
    api->multiSetopt(m_multi, CURLMOPT_TIMERFUNCTION, &ClientAccess::onTimer);
    api->multiSetopt(m_multi, CURLMOPT_TIMERDATA, static_cast<void*>(this));
}

// Each waiter still gets a result: running transfers are abandoned, and all are woken through the
// application. Easy handles leave the multi handle before it is cleaned up, and the timer stops
// last, since those curl calls may still set it.
Client::~Client() {
    liveClients().remove(this);
    const CurlApi* api = curlApi();
    const auto running = std::exchange(m_running, {});
    for (auto it = running.begin(); it != running.end(); ++it) {
        api->multiRemoveHandle(m_multi, it.key());
        it.value()->abandon(QStringLiteral("client closed"));
        wakeLater(it.value());
    }
    // These have their results already, but the wake-ups queued by `deliver` vanish with this
    // object and have to be queued anew.
    for (const auto& ended : std::exchange(m_delivering, {})) wakeLater(ended);
    if (m_multi) api->multiCleanup(m_multi);
    m_timer.stop();
}

bool Client::start(const std::shared_ptr<Transfer>& transfer, QString* error) {
    const CurlApi* api = curlApi();
    if (!api || !m_multi) {
        *error = QStringLiteral("network library missing");
        return false;
    }
    if (!transfer->setUp(*api, *this, error)) return false;
    if (api->multiAddHandle(m_multi, transfer->easy()) != CURLM_OK) {
        *error = QStringLiteral("network library refused the request");
        return false;
    }
    // Curl knows only the raw easy handle; this entry keeps the transfer, and the buffers curl
    // points into, alive until it has been removed from the multi handle.
    m_running.insert(transfer->easy(), transfer);
    return true;
}

void Client::cancel(Transfer* transfer, const QString& why) {
    auto it = m_running.find(transfer->easy());
    // Already ended: the transfer keeps the result it has.
    if (it == m_running.end()) return;
    const std::shared_ptr<Transfer> kept = it.value();
    m_running.erase(it);
    curlApi()->multiRemoveHandle(m_multi, kept->easy());
    // Written at once, so runHop can take the result straight after cancelling without waiting for
    // the queued wake-up.
    kept->abandon(why);
    deliver(kept);
}

// Queues the wake-up, so no waiter resumes inside the curl call or the loop in `collect` that led
// here. m_delivering owns the transfer meanwhile and lets the destructor find wake-ups not yet
// made.
void Client::deliver(const std::shared_ptr<Transfer>& transfer) {
    m_delivering.insert(transfer.get(), transfer);
    QMetaObject::invokeMethod(
        this,
        [this, raw = transfer.get()] {
            if (const std::shared_ptr<Transfer> ended = m_delivering.take(raw)) ended->wake();
        },
        Qt::QueuedConnection);
}

// Called by curl to say which events it wants on a socket. Each socket gets a read and a write
// notifier, switched on and off as curl's wishes change.
void Client::watch(qintptr socket, int what) {
    auto drop = [](QSocketNotifier*& notifier) {
        if (!notifier) return;
        // Disabled at once, because curl may close the socket next and its number may be used
        // again; deleted later, because this can run inside that very notifier's signal.
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    };
    if (what == CURL_POLL_REMOVE) {
        auto it = m_watches.find(socket);
        if (it == m_watches.end()) return;
        drop(it->read);
        drop(it->write);
        m_watches.erase(it);
        return;
    }
    Watch& w = m_watches[socket];
    auto ensure = [this, socket](QSocketNotifier*& notifier, QSocketNotifier::Type type,
                                 int events) {
        if (notifier) return;
        notifier = new QSocketNotifier(socket, type, this);
        connect(notifier, &QSocketNotifier::activated, this,
                [this, socket, events] { act(socket, events); });
    };
    ensure(w.read, QSocketNotifier::Read, CURL_CSELECT_IN);
    ensure(w.write, QSocketNotifier::Write, CURL_CSELECT_OUT);
    w.read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    w.write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

// Lets curl work on one socket or on its timeouts; the Transfer callbacks run inside this call.
// Afterwards finished transfers are collected, since curl only queues messages about them. The
// count of running transfers is required by the call but not used.
void Client::act(qintptr socket, int events) {
    if (!m_multi) return;
    int running = 0;
    curlApi()->multiSocketAction(m_multi, curl_socket_t(socket), events, &running);
    collect();
}

void Client::collect() {
    const CurlApi* api = curlApi();
    int left = 0;
    while (CURLMsg* message = api->multiInfoRead(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        // Copied now, as the message is no longer valid once its handle is removed from the multi
        // handle.
        const CURLcode code = message->data.result;
        auto it = m_running.find(easy);
        if (it == m_running.end()) continue;
        const std::shared_ptr<Transfer> done = it.value();
        m_running.erase(it);
        api->multiRemoveHandle(m_multi, easy);
        done->finish(code);
        deliver(done);
    }
}

// Performs one request without following redirects and reports failures in the result. The
// coroutine shares ownership of the transfer, so it can read the result even after the client is
// gone.
QCoro::Task<HopResult> runHop(Client& client, HopRequest request) {
    // Read before the request is moved into the transfer.
    const int64_t cap = request.capMs;
    auto transfer = std::make_shared<Transfer>(std::move(request));
    QString error;
    if (!ClientAccess::start(client, transfer, &error)) {
        HopResult failed;
        failed.error = error;
        co_return failed;
    }
    // The client may be destroyed while this is suspended; the guarded pointer turns null then,
    // where the reference would dangle.
    QPointer<Client> owner(&client);
    auto waiting = transfer->finished();
    const std::optional<bool> inTime = co_await withTimeout(std::move(waiting), cap);
    // A client that went has ended the request already.
    if (!inTime && owner) ClientAccess::cancel(*owner, transfer.get(), QStringLiteral("timed out"));
    co_return transfer->take();
}

// True for addresses that are not on the public internet; onPrereq refuses them for requests
// marked publicPeerOnly. A null address, as from text that does not parse, counts as local. An
// IPv6 address that maps an IPv4 one is tested by the IPv4 table.
bool isLocalAddress(const QHostAddress& address) {
    if (publicForTest().contains(address)) return false;
    if (address.isNull()) return true;
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    if (v4) {
        struct Net {
            quint32 base;
            int bits;
        };
        static const Net local[] = {
            {0x00000000, 8},   // "this network"
            {0x0A000000, 8},   // private
            {0x64400000, 10},  // shared (carrier-grade NAT)
            {0x7F000000, 8},   // loopback
            {0xA9FE0000, 16},  // link-local
            {0xAC100000, 12},  // private
            {0xC0A80000, 16},  // private
            {0xFFFFFFFF, 32},  // broadcast
        };
        return std::any_of(std::begin(local), std::end(local), [ip](const Net& net) {
            const quint32 mask = net.bits == 0 ? 0 : ~quint32(0) << (32 - net.bits);
            return (ip & mask) == net.base;
        });
    }
    // Loopback, the unspecified address, then the unique-local, link-local and old site-local
    // ranges.
    return address.isLoopback() || address == QHostAddress(QHostAddress::AnyIPv6) ||
           address.isInSubnet(QHostAddress(QStringLiteral("fc00::")), 7) ||
           address.isInSubnet(QHostAddress(QStringLiteral("fe80::")), 10) ||
           address.isInSubnet(QHostAddress(QStringLiteral("fec0::")), 10);
}

// Replaces the whole list; an empty one brings the normal rules back.
void treatAsPublicForTest(const QList<QHostAddress>& addresses) {
    publicForTest() = addresses;
}

// Affects transfers set up from now on; those already running keep the copy curl made.
void trustForTest(const QByteArray& pem) {
    extraTrust() = pem;
}

}  // namespace net_client
