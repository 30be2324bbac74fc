#include "app/net/net_cookies.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>

#include <algorithm>

#include "app/net/net_origin.h"

namespace net_client {

// Qt's jar keeps the rules of expiry, domain and path; the origin above it keeps ports and
// schemes apart, which cookies by themselves do not.
class CookieStore::Jar : public QNetworkCookieJar {
  public:
    qsizetype count() const { return allCookies().size(); }
    bool holds(const QByteArray& name) const {
        const QList<QNetworkCookie> all = allCookies();
        return std::any_of(all.begin(), all.end(),
                           [&name](const QNetworkCookie& c) { return c.name() == name; });
    }
};

namespace {
// A server that sets cookie after cookie cannot make the client hold more than this per origin.
constexpr qsizetype kMaxCookiesPerOrigin = 64;
constexpr qsizetype kMaxOrigins = 32;
}  // namespace

CookieStore::CookieStore() = default;
CookieStore::~CookieStore() = default;

QByteArray CookieStore::headerFor(const QUrl& url) const {
    const auto jar = m_jars.value(originOf(url));
    if (!jar) return {};
    QByteArray header;
    for (const QNetworkCookie& cookie : jar->cookiesForUrl(url)) {
        if (!header.isEmpty()) header += "; ";
        header += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
    }
    return header;
}

void CookieStore::take(const QUrl& url, const QList<QByteArray>& setCookies) {
    const QString origin = originOf(url);
    if (origin.isEmpty() || setCookies.isEmpty()) return;
    if (!m_jars.contains(origin) && m_jars.size() >= kMaxOrigins) return;
    auto& jar = m_jars[origin];
    if (!jar) jar = std::make_shared<Jar>();
    for (const QByteArray& value : setCookies) {
        for (const QNetworkCookie& cookie : QNetworkCookie::parseCookies(value)) {
            // A full jar still takes changes to what it holds, a removal among them.
            if (jar->count() >= kMaxCookiesPerOrigin && !jar->holds(cookie.name())) continue;
            jar->setCookiesFromUrl({cookie}, url);
        }
    }
}

void CookieStore::clear() {
    m_jars.clear();
}

CookieStore& sharedCookies() {
    static CookieStore store;
    return store;
}

void forgetCookies() {
    sharedCookies().clear();
}

}  // namespace net_client
