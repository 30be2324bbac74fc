#include "app/l10n/loc.h"

#include "app/prefs/store.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <optional>

namespace loc {
namespace {

// One instance per language, kept for the whole run: a view that still holds the texts of the
// language it was built in may read them after a change.
std::array<std::unique_ptr<AppLoc>, 7>& kept() {
    static std::array<std::unique_ptr<AppLoc>, 7> texts;
    return texts;
}

LocLang& previous() {
    static LocLang language = LocLang::zh;
    return language;
}

const AppLoc*& current() {
    static const AppLoc* texts = nullptr;
    return texts;
}

Locale plain(const char* language) {
    return {QString::fromLatin1(language), {}, {}};
}
Locale traditional() {
    return {QStringLiteral("zh"), QStringLiteral("Hant"), {}};
}

Locale localeOf(LocLang language) {
    switch (language) {
        case LocLang::zh:
            return plain("zh");
        case LocLang::zhHant:
            return traditional();
        case LocLang::en:
            return plain("en");
        case LocLang::ja:
            return plain("ja");
        case LocLang::ru:
            return plain("ru");
        case LocLang::es:
            return plain("es");
        case LocLang::de:
            return plain("de");
    }
    return plain("zh");
}

// A key's text in one language as a pattern: its words literally, each {n} as a lazy group.
struct KeyPattern {
    const char* key;
    QList<int> places;  // the argument number of each group, 0-based
    QRegularExpression pattern;
    qsizetype literal;  // characters of fixed text: the longer, the surer a match
};

QList<KeyPattern> patternsOf(const AppLoc& texts) {
    static const QRegularExpression slot(QStringLiteral("\\{([1-9])\\}"));
    QList<KeyPattern> out;
    for (const AppLocKey& key : appLocKeys()) {
        if (key.arguments == 0) continue;
        const QString text = texts.text(QLatin1StringView(key.name));
        KeyPattern entry{key.name, {}, {}, 0};
        QString regex = QStringLiteral("^");
        qsizetype at = 0;
        QRegularExpressionMatchIterator it = slot.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const QString words = text.mid(at, m.capturedStart() - at);
            entry.literal += words.size();
            regex += QRegularExpression::escape(words) + QStringLiteral("(.*?)");
            entry.places << m.captured(1).toInt() - 1;
            at = m.capturedEnd();
        }
        const QString rest = text.mid(at);
        entry.literal += rest.size();
        regex += QRegularExpression::escape(rest) + QLatin1Char('$');
        // A text that is nothing but its arguments is the same in every language.
        QString fixed = text;
        fixed.remove(slot);
        qsizetype words = 0;
        for (const QChar ch : std::as_const(fixed)) words += ch.isSpace() ? 0 : 1;
        if (words < 2) continue;
        entry.pattern = QRegularExpression(regex, QRegularExpression::DotMatchesEverythingOption);
        out << entry;
    }
    std::stable_sort(out.begin(), out.end(), [](const KeyPattern& a, const KeyPattern& b) {
        return a.literal > b.literal;
    });
    return out;
}

const QList<KeyPattern>& patterns(const AppLoc& texts) {
    static std::array<std::optional<QList<KeyPattern>>, 7> made;
    std::optional<QList<KeyPattern>>& slot = made[size_t(texts.language())];
    if (!slot) slot = patternsOf(texts);
    return *slot;
}

const QHash<QString, const char*>& plainKeys(const AppLoc& texts) {
    static std::array<std::optional<QHash<QString, const char*>>, 7> made;
    std::optional<QHash<QString, const char*>>& slot = made[size_t(texts.language())];
    if (!slot) {
        slot.emplace();
        for (const AppLocKey& key : appLocKeys()) {
            if (key.arguments == 0) slot->insert(texts.text(QLatin1StringView(key.name)), key.name);
        }
    }
    return *slot;
}

// The {n} of `pattern` replaced by the arguments, in one pass, as the texts fill them.
QString filled(const QString& pattern, const QList<QString>& args) {
    QString out;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'{' && i + 2 < pattern.size() && pattern[i + 2] == u'}' &&
            pattern[i + 1] >= u'1' && pattern[i + 1] <= u'9') {
            const qsizetype index = pattern[i + 1].unicode() - u'1';
            if (index < args.size()) {
                out += args[index];
                i += 2;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

QString retranslatedAt(const QString& text, const AppLoc& from, const AppLoc& to, int depth) {
    if (text.isEmpty() || from.language() == to.language()) return text;
    if (const char* key = plainKeys(from).value(text, nullptr))
        return to.text(QLatin1StringView(key));
    if (depth > 1) return text;
    for (const KeyPattern& entry : patterns(from)) {
        const QRegularExpressionMatch m = entry.pattern.match(text);
        if (!m.hasMatch()) continue;
        QList<QString> args(entry.places.isEmpty()
                                ? 0
                                : *std::max_element(entry.places.begin(), entry.places.end()) + 1);
        for (qsizetype i = 0; i < entry.places.size(); ++i)
            args[entry.places[i]] = retranslatedAt(m.captured(int(i + 1)), from, to, depth + 1);
        return filled(to.text(QLatin1StringView(entry.key)), args);
    }
    return text;
}

}  // namespace

const QList<MenuEntry>& languageMenu() {
    static const QList<MenuEntry> menu = {
        {plain("zh"), QStringLiteral("zh"), QStringLiteral("简体中文")},
        {traditional(), QStringLiteral("zh-Hant"), QStringLiteral("繁體中文")},
        {plain("en"), QStringLiteral("en"), QStringLiteral("English")},
        {plain("ja"), QStringLiteral("ja"), QStringLiteral("日本語")},
        {plain("ru"), QStringLiteral("ru"), QStringLiteral("Русский")},
        {plain("es"), QStringLiteral("es"), QStringLiteral("Español")},
        {plain("de"), QStringLiteral("de"), QStringLiteral("Deutsch")},
    };
    return menu;
}

const QList<Locale>& supportedLocales() {
    static const QList<Locale> locales = {plain("de"), plain("en"), plain("es"),  plain("ja"),
                                          plain("ru"), plain("zh"), traditional()};
    return locales;
}

QString localeToTag(const Locale& locale) {
    return locale.script.isEmpty() ? locale.language
                                   : locale.language + QLatin1Char('-') + locale.script;
}

std::optional<Locale> localeFromTag(const QString& tag) {
    if (tag.isEmpty()) return std::nullopt;
    for (const MenuEntry& entry : languageMenu()) {
        if (entry.tag == tag) return entry.locale;
    }
    return std::nullopt;
}

QString localeLabel(const std::optional<Locale>& locale) {
    if (locale) {
        const QString tag = localeToTag(*locale);
        for (const MenuEntry& entry : languageMenu()) {
            if (entry.tag == tag) return entry.label;
        }
    }
    return L().settingsLanguageFollowSystem();
}

Locale parseTag(const QString& tag) {
    const QStringList parts =
        QString(tag).replace(QLatin1Char('_'), QLatin1Char('-')).split(QLatin1Char('-'));
    Locale locale;
    locale.language = parts.value(0).toLower();
    // The toolkit's deprecated-code mapping, for the codes that can reach us.
    if (locale.language == QLatin1String("iw")) locale.language = QStringLiteral("he");
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part.size() == 4 && locale.script.isEmpty() && locale.region.isEmpty()) {
            locale.script = part.left(1).toUpper() + part.mid(1).toLower();
        } else if ((part.size() == 2 || part.size() == 3) && locale.region.isEmpty()) {
            locale.region = part.toUpper();
        }
    }
    return locale;
}

Locale resolveSystem(const QStringList& preferred) {
    for (const QString& tag : preferred) {
        Locale wanted = parseTag(tag);
        if (!app_localizations::isSupported(wanted)) continue;
        if (wanted.language == QLatin1String("zh") && wanted.script == QLatin1String("Hant"))
            return traditional();
        return plain(wanted.language.toLatin1().constData());
    }
    return plain("zh");
}

void LocaleNotifier::set(const std::optional<Locale>& value) {
    if (m_value == value) return;
    m_value = value;
    emit changed();
}

LocaleNotifier& localeNotifier() {
    static LocaleNotifier notifier;
    return notifier;
}

TextsNotifier& textsNotifier() {
    static TextsNotifier notifier;
    return notifier;
}

const AppLoc& L() {
    if (current()) return *current();
    // Before the app root has stored its texts: Simplified Chinese.
    static const AppLocZh fallback;
    return fallback;
}

void setCurrent(std::unique_ptr<AppLoc> texts) {
    if (!texts) return;
    std::unique_ptr<AppLoc>& slot = kept()[size_t(texts->language())];
    if (!slot) slot = std::move(texts);
    if (current() == slot.get()) return;
    const LocLang from = L().language();
    current() = slot.get();
    if (from == L().language()) return;
    previous() = from;
    emit textsNotifier().changed(from);
}

LocLang previousLanguage() {
    return previous();
}

const AppLoc& textsOf(LocLang language) {
    std::unique_ptr<AppLoc>& slot = kept()[size_t(language)];
    if (!slot) slot = app_localizations::lookupAppLoc(localeOf(language));
    return *slot;
}

QString retranslated(const QString& text, const AppLoc& from, const AppLoc& to) {
    return retranslatedAt(text, from, to, 0);
}

void choose(const std::optional<Locale>& locale) {
    Store::setLocale(locale ? localeToTag(*locale) : QString());
    localeNotifier().set(locale);
}

}  // namespace loc

namespace app_localizations {

bool isSupported(const loc::Locale& locale) {
    static const QStringList codes = {"de", "en", "es", "ja", "ru", "zh"};
    return codes.contains(locale.language);
}

std::unique_ptr<AppLoc> lookupAppLoc(const loc::Locale& locale) {
    const QString& language = locale.language;
    if (language == QLatin1String("zh") && locale.script == QLatin1String("Hant")) {
        return std::make_unique<AppLocZhHant>();
    }
    if (language == QLatin1String("de")) return std::make_unique<AppLocDe>();
    if (language == QLatin1String("en")) return std::make_unique<AppLocEn>();
    if (language == QLatin1String("es")) return std::make_unique<AppLocEs>();
    if (language == QLatin1String("ja")) return std::make_unique<AppLocJa>();
    if (language == QLatin1String("ru")) return std::make_unique<AppLocRu>();
    return std::make_unique<AppLocZh>();
}

}  // namespace app_localizations
