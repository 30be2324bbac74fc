#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "app/l10n/app_loc.h"

namespace loc {

// A language as the app tells them apart: its code and, for Traditional Chinese, the script.
// The region is kept only to show that it never chooses the language.
struct Locale {
    QString language;
    QString script;
    QString region;
    bool operator==(const Locale& other) const {
        return language == other.language && script == other.script && region == other.region;
    }
};

struct MenuEntry {
    Locale locale;
    QString tag;
    QString label;
};

// The language menu's seven entries, in order.
const QList<MenuEntry>& languageMenu();
// The locales given to the toolkit, in order: de, en, es, ja, ru, zh, zh-Hant.
const QList<Locale>& supportedLocales();

QString localeToTag(const Locale& locale);
// Nothing for "" and for any tag that is not exactly a menu entry's.
std::optional<Locale> localeFromTag(const QString& tag);
// The menu label, or the "follow the system" text for none and unknown locales.
QString localeLabel(const std::optional<Locale>& locale);
// Parses a BCP 47 tag as a system reports it ("zh-Hant-TW", "zh_TW", "en-US").
Locale parseTag(const QString& tag);
// The supported locale for the system's preferred languages, in their order of preference;
// Simplified Chinese when none matches.
Locale resolveSystem(const QStringList& preferred);

// The observable chosen language; none means following the system.
class LocaleNotifier : public QObject {
    Q_OBJECT
  public:
    const std::optional<Locale>& value() const { return m_value; }
    void set(const std::optional<Locale>& value);

  signals:
    void changed();

  private:
    std::optional<Locale> m_value;
};

LocaleNotifier& localeNotifier();

// Tells code without a view of its own that the current texts are now another language's (views
// hear it as a LanguageChange event).
class TextsNotifier : public QObject {
    Q_OBJECT
  signals:
    // `from` is the language the texts were in until now.
    void changed(LocLang from);
};

TextsNotifier& textsNotifier();

// The current texts for code that has no view of its own: the ones the app root stored last,
// else Simplified Chinese. A reference stays valid for the whole run, also after a change.
const AppLoc& L();
// Makes `texts` current; when that changes the language, the texts notifier says so.
void setCurrent(std::unique_ptr<AppLoc> texts);
// The texts of a language, kept for the whole run.
const AppLoc& textsOf(LocLang language);

// The language menu's choice: saves the tag ("" for the system) and sets the notifier.
void choose(const std::optional<Locale>& locale);

}  // namespace loc

namespace app_localizations {
// True when the language is one the app has texts for.
bool isSupported(const loc::Locale& locale);
// A new instance of the texts for a supported locale; the script "Hant" with language "zh"
// selects Traditional Chinese, the region never matters. Unsupported locales get Simplified
// Chinese (the toolkit keeps them away; a caller that slips is not punished with a crash).
std::unique_ptr<AppLoc> lookupAppLoc(const loc::Locale& locale);
}  // namespace app_localizations
