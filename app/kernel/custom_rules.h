#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <variant>

// The user's own routing rules: checking what was typed, the stored form, the change fingerprint
// and the proxy core's rule lines and DNS rules. Everything here is pure.

enum class RuleKind { domain, keyword, ipCidr };

enum class RuleAction { proxy, direct, reject };

enum class RuleInputError {
    empty,
    tooLong,
    notAscii,
    looksLikeIp,
    badDomain,
    badKeyword,
    badIp,
    badPrefix
};

// The names the stored form and the fingerprint use ("domain", "keyword", "ipCidr"; "proxy",
// "direct", "reject").
QString ruleKindName(RuleKind kind);
QString ruleActionName(RuleAction action);

struct CustomRule {
    RuleKind kind = RuleKind::domain;
    QString value;
    RuleAction action = RuleAction::proxy;

    bool operator==(const CustomRule&) const = default;

    // {"k": kind name, "v": value, "a": action name}.
    QJsonObject toJson() const;
    // The value is taken as it stands: cleaning it is sanitize's job.
    static std::optional<CustomRule> fromJson(const QJsonValue& json);
};

// What a check gives: the cleaned value or the reason it was refused, never both.
class NormalizeResult {
  public:
    NormalizeResult(QString value) : m_result(std::move(value)) {}
    NormalizeResult(RuleInputError error) : m_result(error) {}

    bool ok() const { return std::holds_alternative<QString>(m_result); }
    std::optional<QString> value() const;
    std::optional<RuleInputError> error() const;

  private:
    std::variant<QString, RuleInputError> m_result;
};

class CustomRules {
  public:
    static constexpr int maxRules = 300;

    CustomRules() = delete;

    // Checks one typed value for a kind and gives it in the form the rule keeps.
    static NormalizeResult normalize(RuleKind kind, const QString& text);

    // At most maxRules valid rules with normalised values; the first of the same kind and value
    // wins, whatever its action.
    static QList<CustomRule> sanitize(const QList<CustomRule>& rules);

    // Tells whether two lists route the same way; independent of their order.
    static QString fingerprint(const QList<CustomRule>& rules);

    // Kind by kind, the most specific first.
    static QList<CustomRule> ordered(const QList<CustomRule>& rules);

    static QStringList ruleLines(const QList<CustomRule>& rules);
    static QJsonArray directDnsRules(const QList<CustomRule>& rules);

    // The stored text: the list as it is, in its own order.
    static QString encode(const QList<CustomRule>& rules);
    // Damaged text gives an empty list; what it gives is always sanitized.
    static QList<CustomRule> decode(const QString& text);

    // The list in the store ("pref_custom_rules"), decoded as above.
    static QList<CustomRule> getStored();
    static void saveStored(const QList<CustomRule>& rules);
};
