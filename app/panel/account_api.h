#pragma once

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/panel/v2board.h"

// The panel's public sign-up settings. Screens use their own defaults until one has been fetched.
struct GuestConfig {
    bool isEmailVerify = false;
    bool isInviteForce = false;
    bool isRecaptcha = false;
    QStringList emailWhitelistSuffix;  // trimmed, lower case, in the panel's order
    QString appDescription;
    QString tosUrl;

    static constexpr int64_t kFetchCapMs = 12000;

    // Capped at 12 s; none on any failure, which leaves `last` as it was.
    static QCoro::Task<std::optional<GuestConfig>> fetch();
    // The last configuration a fetch produced; none before the first.
    static std::optional<GuestConfig>& last();
    static GuestConfig fromJson(const QJsonObject& data);
    // True for true, 1, "1" and "true" only.
    static bool truthy(const QJsonValue& value);
    // Whole-domain match against the whitelist; an empty whitelist allows everything.
    bool allowsEmail(const QString& email) const;
};

// The outcome of a sign-up, reset or code request: success without an error; a token only
// from a sign-up that signed the user in. Unconfirmed: the request went out and its answer was
// lost, so the panel may have done it.
struct AuthResult {
    std::optional<QString> token;
    std::optional<QString> error;
    bool unconfirmed = false;
    bool ok() const { return !error.has_value() && !unconfirmed; }
};

// The passport endpoints, without an Authorization header. Failures come back as texts for the
// user, never as exceptions. Each request is sent once: a second registration or code request
// would meet the first one's account or void its code.
class Auth {
  public:
    static constexpr int64_t kPostCapMs = 60000;

    static QCoro::Task<AuthResult> registerAccount(QString email, QString password,
                                                   QString emailCode, QString inviteCode);
    static QCoro::Task<AuthResult> resetPassword(QString email, QString password,
                                                 QString emailCode);
    static QCoro::Task<AuthResult> sendEmailCode(QString email);

    static QCoro::Task<AuthResult> post(QString path, V2Board::Fields fields,
                                        bool wantToken = false);
    static QString form(const V2Board::Fields& fields) { return V2Board::form(fields); }
    // The panel's error in an answer, none when the answer is a success. Field errors are
    // walked in `fieldOrder` (the order the panel listed them; Qt's objects sort their keys),
    // then in key order.
    static std::optional<QString> errorText(const QJsonObject& answer,
                                            const QStringList& fieldOrder = {});
    // The keys of the answer's "errors" object in the order the body lists them.
    static QStringList errorFieldOrder(const QString& body);
};
