// Sealed secrets, as read back from the preferences: any byte string opens as nothing or as its
// plaintext. What this user sealed opens to itself, one changed byte makes it open as nothing, and
// a stored text without the marker (an earlier version's plain value) reads as it stands.

#include <QString>
#include <QTemporaryDir>

#include <span>
#include <vector>

#include "app/prefs/secure_box.h"
#include "fuzz_support.h"
#include "platform/data_protection.h"

namespace dp = platform::data_protection;

namespace {

// The user's key is made in a folder of the run's own.
void isolate() {
    static QTemporaryDir folder;
    static const bool set = [] {
        qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
        return true;
    }();
    (void)set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    isolate();
    fuzz::Input input(data, size);
    const auto flip = input.value<uint16_t>();
    const std::string_view rest = input.rest();
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(rest.data()),
                                         rest.size());

    // Foreign bytes: nothing, or (should they ever be a sealed value) some plaintext.
    dp::Unprotect(bytes);

    if (!bytes.empty()) {
        const auto sealed = dp::Protect(bytes);
        fuzz::require(sealed.has_value(), "sealing works");
        const auto opened = dp::Unprotect(*sealed);
        fuzz::require(
            opened && std::equal(opened->begin(), opened->end(), bytes.begin(), bytes.end()),
            "what was sealed opens to itself");
        std::vector<uint8_t> changed = *sealed;
        changed[flip % changed.size()] ^= uint8_t(1 + flip / changed.size() % 255);
        fuzz::require(!dp::Unprotect(changed), "a changed byte makes it open as nothing");
    }

    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    const QString opened = SecureBox::open(text);
    if (!text.startsWith(QLatin1String(SecureBox::kMarker))) {
        fuzz::require(opened == text, "a plain value reads as it stands");
    }
    const auto sealedText = SecureBox::seal(text);
    fuzz::require(sealedText.has_value(), "a text seals");
    fuzz::require(text.isEmpty() || sealedText->startsWith(QLatin1String(SecureBox::kMarker)),
                  "a sealed value carries the marker");
    fuzz::require(SecureBox::open(*sealedText) == text, "a sealed text opens to itself");
    return 0;
}
