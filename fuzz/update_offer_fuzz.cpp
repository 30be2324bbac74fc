// The panel's update offer: its version texts, how they order and compare, and the download
// address. Newer-than is a strict order (never both ways, never of itself, transitive), the same
// version is never newer, the forced mark never survives in the shown version, and only an http or
// https address with a host is offered. The
// whole reading takes time linear in the input.

#include <QString>
#include <QUrl>

#include <algorithm>

#include "app/brand_config.h"
#include "app/panel/update_checker.h"
#include "fuzz_support.h"

namespace {

QString text(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

void readVersion(const QString& remote) {
    const QString shown = UpdateChecker::versionOf(remote);
    fuzz::require(!UpdateChecker::isForced(shown), "the shown version carries no forced mark");
    fuzz::require(UpdateChecker::versionOf(shown) == shown, "the shown version is final");
    for (const qint64 n : UpdateChecker::nums(remote)) {
        fuzz::require(n >= 0, "a version number is never negative");
    }
}

void readOne(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t build = input.byte();
    const QString a = text(input.part());
    const QString b = text(input.part());
    const QString c = text(input.part());
    const QString url = text(input.rest());

    for (const QString& v : {a, b, c}) readVersion(v);
    auto newer = [](const QString& x, const QString& y) {
        return UpdateChecker::semverGreater(x, y);
    };
    const bool ab = newer(a, b), ba = newer(b, a), bc = newer(b, c), ac = newer(a, c);
    fuzz::require(!newer(a, a), "no version is newer than itself");
    fuzz::require(!(ab && ba), "never newer both ways");
    if (ab && bc) fuzz::require(ac, "newer-than is transitive");
    if (UpdateChecker::sameVersion(a, b)) {
        fuzz::require(!ab && !ba, "the same version is never newer");
        fuzz::require(UpdateChecker::sameVersion(b, a), "sameness goes both ways");
    }
    fuzz::require(UpdateChecker::sameVersion(a, a), "a version is the same as itself");
    // Digits only: a build number, when it fits; any other text compares number by number.
    const bool digitsOnly = !a.isEmpty() && std::all_of(a.begin(), a.end(), [](QChar ch) {
        return ch >= u'0' && ch <= u'9';
    });
    bool fits = false;
    const qint64 number = a.toLongLong(&fits);
    const bool isNewer = UpdateChecker::isNewer(a, b, build);
    fuzz::require(isNewer == (digitsOnly && fits ? build < number : ab),
                  "a build number meets the installed build, a name meets the installed name");

    BrandConfig config;
    config.updateVersion = b;
    config.updateNote = QStringLiteral("note");
    const QString note = UpdateChecker::noteFor(config, a);
    fuzz::require(
        note == (!b.isEmpty() && UpdateChecker::sameVersion(b, a) ? config.updateNote : QString()),
        "the note belongs to its own version only");

    if (UpdateChecker::offerable(url)) {
        const QUrl parsed(url, QUrl::StrictMode);
        const QString scheme = parsed.scheme().toLower();
        fuzz::require(parsed.isValid() && !parsed.host().isEmpty() &&
                          (scheme == QLatin1String("http") || scheme == QLatin1String("https")),
                      "only an http or https address with a host is offered");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // About 1.2 ms of processor time per KiB at worst on a machine with a load of 20; comparing
    // versions number by number once took 4.6 s at 1 MiB.
    fuzz::requireLinear(
        size, 3, [&] { readOne(data, size); }, "the time stays linear in the input");
    return 0;
}
