#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QUrl>

#include <memory>

class QNetworkCookieJar;

namespace net_client {

// The cookies servers set on the shared client, kept for this run only and sent back only to the
// origin (scheme, host, port) that set them: a cookie of the panel never goes to another port or
// scheme of the same host. They belong to the signed-in account, which drops them when it goes.
class CookieStore {
  public:
    CookieStore();
    ~CookieStore();

    // The "Cookie" header's value for a request to `url`; empty when there is none.
    QByteArray headerFor(const QUrl& url) const;
    // Keeps what the "Set-Cookie" values of an answer from `url` say.
    void take(const QUrl& url, const QList<QByteArray>& setCookies);
    void clear();

  private:
    class Jar;
    QHash<QString, std::shared_ptr<Jar>> m_jars;
};

// The store the shared client uses.
CookieStore& sharedCookies();
// Drops every cookie: the account signed out, or the panel ended its session.
void forgetCookies();

}  // namespace net_client
