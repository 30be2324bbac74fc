#pragma once

#include <QLatin1StringView>
#include <QString>

#include <memory>

class AppLoc;

// A text together with the key and the arguments that made it, so that a view can make it again
// in another language. Words are not keys: several keys share their words in one language and
// differ in another, so a shown text is never traced back from its words. A text that no key made
// (a panel's message, a server's name) carries no key and reads the same in every language; so
// does a text whose words were changed after it was made (+=, replace), since they are no longer
// its key's.
class LocText : public QString {
  public:
    LocText() = default;
    LocText(const QString& words) : QString(words) {}
    LocText(QString&& words) : QString(std::move(words)) {}
    LocText(const char* words) : QString(QString::fromUtf8(words)) {}
    LocText(QLatin1StringView words) : QString(words) {}

    // The key that made these words, or null.
    const char* key() const;
    // The same key and arguments in the language of `texts` (a text argument that a key made is
    // made again too); a text without a key comes back as it is.
    LocText in(const AppLoc& texts) const;

  private:
    friend class AppLoc;
    struct Origin;
    std::shared_ptr<const Origin> m_origin;
};
