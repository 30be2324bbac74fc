/*
 * Holds the current texts and converts between language tags, Locale values and AppLoc instances.
 * L() reads the current texts, setCurrent replaces them and announces a change of language, and
 * textsOf fetches a language without making it current. The user's choice is separate: choose
 * saves it and informs localeNotifier, but leaves the current texts alone. The instance table and
 * the current pointer are changed without a lock, so these calls belong on one thread.
 */
#include "app/l10n/loc.h"

#include "app/prefs/store.h"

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

// Null until the first setCurrent, then an instance owned by kept(). It is returned by reference
// so that setCurrent can assign to it.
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

}  // namespace

const QList<MenuEntry>& languageMenu() {
    // Each tag must equal what localeToTag makes of the locale beside it, since localeLabel finds
    // its entry by that tag.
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
    // The region is dropped: zh, Hant, TW gives "zh-Hant".
    return locale.script.isEmpty() ? locale.language
                                   : locale.language + QLatin1Char('-') + locale.script;
}

std::optional<Locale> localeFromTag(const QString& tag) {
    if (tag.isEmpty()) return std::nullopt;
    for (const MenuEntry& entry : languageMenu()) {
        // The match is exact, so "zh-hant" and "en-US" both give nothing.
        if (entry.tag == tag) return entry.locale;
    }
    return std::nullopt;
}

QString localeLabel(const std::optional<Locale>& locale) {
    if (locale) {
        // Comparing tags instead of locales lets one with a region still find its menu entry.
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
    // An empty tag gives an empty language, which isSupported then turns down.
    locale.language = parts.value(0).toLower();
    // The toolkit's deprecated-code mapping, for the codes that can reach us.
    if (locale.language == QLatin1String("iw")) locale.language = QStringLiteral("he");
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& part = parts[i];
        // A script counts only ahead of a region. Its case is evened out, so "zh_hant_tw" becomes
        // zh, Hant, TW and matches the "Hant" that resolveSystem looks for.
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
        // For "fr-FR", "zh-TW" the first is passed over and the second gives plain zh, because the
        // script and not the region selects Traditional Chinese.
        if (!app_localizations::isSupported(wanted)) continue;
        if (wanted.language == QLatin1String("zh") && wanted.script == QLatin1String("Hant"))
            return traditional();
        return plain(wanted.language.toLatin1().constData());
    }
    return plain("zh");
}

void LocaleNotifier::set(const std::optional<Locale>& value) {
    // Choosing the same value again stays silent. The value is stored before the signal, so a
    // listener already reads the new one.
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
    // An instance already kept for this language stays and the new one is dropped, since
    // references to the old one may still be in use.
    if (!slot) slot = std::move(texts);
    if (current() == slot.get()) return;
    // Taken before the pointer moves. With nothing stored yet L() answers in zh, so a first call
    // with en texts reports a change from zh, and a first call with zh texts reports none.
    const LocLang from = L().language();
    current() = slot.get();
    if (from == L().language()) return;
    emit textsNotifier().changed(from);
}

const AppLoc& textsOf(LocLang language) {
    std::unique_ptr<AppLoc>& slot = kept()[size_t(language)];
    // Made on first request and put in the same slot setCurrent uses, so a language has one kept
    // instance whichever call comes first.
    if (!slot) slot = app_localizations::lookupAppLoc(localeOf(language));
    return *slot;
}

void choose(const std::optional<Locale>& locale) {
    // The store is called before the notifier, so listeners run after the choice has been handed
    // over for saving.
    Store::setLocale(locale ? localeToTag(*locale) : QString());
    localeNotifier().set(locale);
}

}  // namespace loc

namespace app_localizations {

// Script and region are ignored, so zh passes with whatever script it carries.
bool isSupported(const loc::Locale& locale) {
    static const QStringList codes = {"de", "en", "es", "ja", "ru", "zh"};
    return codes.contains(locale.language);
}

std::unique_ptr<AppLoc> lookupAppLoc(const loc::Locale& locale) {
    const QString& language = locale.language;
    // Must come before the final return, which answers every other zh locale with Simplified
    // Chinese.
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
