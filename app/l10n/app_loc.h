#pragma once

#include <QLatin1StringView>
#include <QString>

#include <initializer_list>
#include <memory>

#include "app/l10n/loc_text.h"

// The app's texts. One operation per key, generated from app/l10n/keys.def; the texts themselves
// are data (app/l10n/catalog/<language>.json). Texts with arguments take them as {1}, {2}, ...;
// numbers are written in plain decimal, texts are inserted unchanged.
enum class LocLang { zh, zhHant, en, ja, ru, es, de };

class AppLoc {
  public:
    virtual ~AppLoc() = default;
    LocLang language() const { return m_lang; }

    // The raw text of a key, arguments not filled in; the key name itself when no catalogue of
    // the language or its fallback has it.
    QString text(QLatin1StringView key) const;
    QString format(QLatin1StringView key, std::initializer_list<QString> args) const;
    // The text of `key` with `args` filled in, carrying its key and arguments.
    LocText make(const char* key, std::initializer_list<LocText> args) const;

#define L10N_TYPE_T const LocText&
#define L10N_TYPE_N qint64
#define L10N_P1(a) L10N_TYPE_##a a1
#define L10N_P2(a, b) L10N_P1(a), L10N_TYPE_##b a2
#define L10N_P3(a, b, c) L10N_P2(a, b), L10N_TYPE_##c a3
#define L10N_P4(a, b, c, d) L10N_P3(a, b, c), L10N_TYPE_##d a4
#define L10N_V1(a) arg(a1)
#define L10N_V2(a, b) L10N_V1(a), arg(a2)
#define L10N_V3(a, b, c) L10N_V2(a, b), arg(a3)
#define L10N_V4(a, b, c, d) L10N_V3(a, b, c), arg(a4)
#define L10N_PICK(_1, _2, _3, _4, NAME, ...) NAME
#define L10N_TEXT(name)         \
    LocText name() const {      \
        return make(#name, {}); \
    }
#define L10N_ARGS(name, ...)                                                                      \
    LocText name(L10N_PICK(__VA_ARGS__, L10N_P4, L10N_P3, L10N_P2, L10N_P1)(__VA_ARGS__)) const { \
        return make(#name,                                                                        \
                    {L10N_PICK(__VA_ARGS__, L10N_V4, L10N_V3, L10N_V2, L10N_V1)(__VA_ARGS__)});   \
    }
#include "app/l10n/keys.def"
#undef L10N_TEXT
#undef L10N_ARGS

  protected:
    explicit AppLoc(LocLang lang) : m_lang(lang) {}

  private:
    static const LocText& arg(const LocText& text) {
        return text;
    }
    static LocText arg(qint64 number) {
        return QString::number(number);
    }

    LocLang m_lang;
};

class AppLocZh : public AppLoc {
  public:
    AppLocZh() : AppLoc(LocLang::zh) {}

  protected:
    explicit AppLocZh(LocLang lang) : AppLoc(lang) {}
};
// Keys it does not define answer with the Simplified Chinese text.
class AppLocZhHant : public AppLocZh {
  public:
    AppLocZhHant() : AppLocZh(LocLang::zhHant) {}
};
class AppLocEn : public AppLoc {
  public:
    AppLocEn() : AppLoc(LocLang::en) {}
};
class AppLocJa : public AppLoc {
  public:
    AppLocJa() : AppLoc(LocLang::ja) {}
};
class AppLocRu : public AppLoc {
  public:
    AppLocRu() : AppLoc(LocLang::ru) {}
};
class AppLocEs : public AppLoc {
  public:
    AppLocEs() : AppLoc(LocLang::es) {}
};
class AppLocDe : public AppLoc {
  public:
    AppLocDe() : AppLoc(LocLang::de) {}
};

// Every key of the catalogue, in order, with its number of arguments (tests and tools).
struct AppLocKey {
    const char* name;
    int arguments;
};
const std::initializer_list<AppLocKey>& appLocKeys();
// The catalogue file's own texts, without the fallback (tests).
QString catalogueText(LocLang lang, QLatin1StringView key, bool* found);
