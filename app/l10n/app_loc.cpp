/*
 * Looks up texts by key in JSON catalogues kept as Qt resources, fills their numbered places and
 * makes LocText values that remember their origin. AppLoc::make gets its words through text, which
 * falls back to the zh catalogue and then to the key itself. LocText::in follows the stored origin
 * to make the same text with another AppLoc, arguments first. The catalogues are shared by the
 * whole process.
 */
#include "app/l10n/app_loc.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <mutex>
#include <vector>

struct LocText::Origin {
    const char* key;
    QString words;  // as made: words changed since belong to no key
    std::vector<LocText> args;
};

namespace {

const char* fileOf(LocLang lang) {
    switch (lang) {
        case LocLang::zh:
            return ":/l10n/zh.json";
        case LocLang::zhHant:
            return ":/l10n/zh-Hant.json";
        case LocLang::en:
            return ":/l10n/en.json";
        case LocLang::ja:
            return ":/l10n/ja.json";
        case LocLang::ru:
            return ":/l10n/ru.json";
        case LocLang::es:
            return ":/l10n/es.json";
        case LocLang::de:
            return ":/l10n/de.json";
    }
    return ":/l10n/zh.json";
}

using Catalogue = QHash<QString, QString>;

Catalogue loadCatalogue(LocLang lang) {
    Catalogue texts;
    QFile file(QString::fromLatin1(fileOf(lang)));
    // A catalogue that can't be opened or parsed comes out empty, so its lookups miss and take the
    // fallback.
    if (!file.open(QIODevice::ReadOnly)) return texts;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    texts.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it)
        texts.insert(it.key(), it.value().toString());
    return texts;
}

// Each language's catalogue is read once, on its first use: a run reads its own language and,
// for a key it lacks, Chinese; never all seven at start.
const Catalogue& catalogue(LocLang lang) {
    static std::array<Catalogue, 7> all;
    static std::array<std::once_flag, 7> once;
    // The enum value is the index, so both arrays must grow when LocLang does.
    const size_t index = size_t(lang);
    // Threads that arrive during the first load wait for it; afterwards the table isn't written
    // again, so the returned reference can be read without a lock.
    std::call_once(once[index], [&] { all[index] = loadCatalogue(lang); });
    return all[index];
}

// `pattern` with each {n} replaced by the n-th argument, in one pass: an argument's own braces
// are never read as places.
template <class Text>
QString filled(const QString& pattern, const Text* args, size_t count) {
    QString out;
    out.reserve(pattern.size() + 32);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        // Places run from {1} to {9}: "{2}/{1}" with a and b gives "b/a", while "{10}" is copied
        // as it stands.
        if (pattern[i] == u'{' && i + 2 < pattern.size() && pattern[i + 2] == u'}' &&
            pattern[i + 1] >= u'1' && pattern[i + 1] <= u'9') {
            const size_t index = size_t(pattern[i + 1].unicode() - u'1');
            // A place beyond the given arguments stays in the text as written.
            if (index < count) {
                out += args[index];
                // Two steps here and one from the loop pass the three characters of the place.
                i += 2;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

}  // namespace

QString catalogueText(LocLang lang, QLatin1StringView key, bool* found) {
    const Catalogue& texts = catalogue(lang);
    auto it = texts.constFind(QString(key));
    // Reported apart from the value, because a catalogue entry may itself be an empty string.
    if (found) *found = it != texts.constEnd();
    return it != texts.constEnd() ? *it : QString();
}

QString AppLoc::text(QLatin1StringView key) const {
    bool found = false;
    QString value = catalogueText(m_lang, key, &found);
    if (!found && m_lang != LocLang::zh) value = catalogueText(LocLang::zh, key, &found);
    return found ? value : QString(key);
}

QString AppLoc::format(QLatin1StringView key, std::initializer_list<QString> args) const {
    return filled(text(key), args.begin(), args.size());
}

LocText AppLoc::make(const char* key, std::initializer_list<LocText> args) const {
    LocText out(args.size() == 0 ? text(QLatin1StringView(key))
                                 : filled(text(QLatin1StringView(key)), args.begin(), args.size()));
    // The key is kept as a bare pointer, so it must outlive the text; the generated methods pass
    // string literals.
    out.m_origin = std::make_shared<const LocText::Origin>(
        LocText::Origin{key, QString(out), std::vector<LocText>(args)});
    return out;
}

const char* LocText::key() const {
    return m_origin && m_origin->words == *this ? m_origin->key : nullptr;
}

LocText LocText::in(const AppLoc& texts) const {
    if (!key()) return *this;
    std::vector<LocText> args;
    args.reserve(m_origin->args.size());
    for (const LocText& arg : m_origin->args) args.push_back(arg.in(texts));
    // An initializer list has its length fixed in the source, hence one case per count. The
    // default case reads four arguments, the most the L10N macros take.
    switch (args.size()) {
        case 0:
            return texts.make(m_origin->key, {});
        case 1:
            return texts.make(m_origin->key, {args[0]});
        case 2:
            return texts.make(m_origin->key, {args[0], args[1]});
        case 3:
            return texts.make(m_origin->key, {args[0], args[1], args[2]});
        default:
            return texts.make(m_origin->key, {args[0], args[1], args[2], args[3]});
    }
}

const std::initializer_list<AppLocKey>& appLocKeys() {
// The arguments push the numbers to the right: for (T, N) the fifth item L10N_PICK sees is 2.
#define L10N_COUNT(...) L10N_PICK(__VA_ARGS__, 4, 3, 2, 1)
#define L10N_TEXT(name) AppLocKey{#name, 0},
#define L10N_ARGS(name, ...) AppLocKey{#name, L10N_COUNT(__VA_ARGS__)},
    static const std::initializer_list<AppLocKey> keys = {
#include "app/l10n/keys.def"
    };
#undef L10N_TEXT
#undef L10N_ARGS
    return keys;
}
