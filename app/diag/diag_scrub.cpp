// The engine that runs the mask's rules (diag_scrub_rules.cpp) over a text, and the bound on a
// line's length.
#include "app/diag/diag_scrub.h"

#include <QByteArray>
#include <QChar>
#include <QStringView>

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/diag/diag_scrub_engine.h"
#include "app/diag/diag_scrub_rules.h"
#include "platform/process_info.h"

namespace diag_scrub {
namespace {

using detail::Masker;

// The compiled rules are never freed: the worker of prepareInBackground may still be compiling
// them while the process ends.
const std::vector<std::unique_ptr<RE2>>& compiledRules() {
    static const auto& compiled = *new std::vector<std::unique_ptr<RE2>>([] {
        std::vector<std::unique_ptr<RE2>> all;
        for (const Rule& r : rules())
            all.push_back(std::make_unique<RE2>(r.pattern, detail::patternOptions()));
        return all;
    }());
    return compiled;
}

// All patterns in one: a single scan tells which rules can match at all, so an ordinary line
// pays for one scan rather than one per rule. None when it cannot be built.
const RE2::Set* ruleSet() {
    static const RE2::Set* set = [] {
        auto* s = new RE2::Set(detail::patternOptions(), RE2::UNANCHORED);
        for (const Rule& r : rules()) {
            if (s->Add(r.pattern, nullptr) < 0) return static_cast<RE2::Set*>(nullptr);
        }
        return s->Compile() ? s : nullptr;
    }();
    return set;
}

// The worker of prepareInBackground. Never freed, and joined by the first line masked, so that no
// worker outlives it and nothing it uses is freed under it at exit.
struct WarmUp {
    std::mutex mutex;
    std::thread worker;
    bool started = false;
    std::atomic<bool> pending{false};
    // Apart from `mutex`, which is held while the worker is joined: the worker takes this one
    // as it ends.
    std::mutex doneMutex;
    bool done = false;
    std::function<void()> onDone;
};

WarmUp& warmUp() {
    static WarmUp& w = *new WarmUp;
    return w;
}

void awaitWarmUp() {
    if (!warmUp().pending.load(std::memory_order_acquire)) return;
    std::lock_guard lock(warmUp().mutex);
    if (warmUp().worker.joinable()) warmUp().worker.join();
    warmUp().pending.store(false, std::memory_order_release);
}

// Runs every rule that can match, in the table's order.
Masker masked(QByteArray text) {
    Masker m(std::move(text));
    std::vector<int> hits;
    RE2::Set::ErrorInfo error{};
    const RE2::Set* set = ruleSet();
    const bool known =
        set && (set->Match(m.text(), &hits, &error) || error.kind == RE2::Set::kNoError);
    const std::span<const Rule> table = rules();
    const auto& compiled = compiledRules();
    for (size_t k = 0; k < table.size(); ++k) {
        if (!known || std::find(hits.begin(), hits.end(), int(k)) != hits.end())
            table[k].apply(m, *compiled[k]);
    }
    return m;
}

// A lone surrogate becomes U+FFFD, so the text is valid UTF-8 once converted.
QString validUtf16(const QString& text) {
    if (text.isValidUtf16()) return text;
    QString fixed = text;
    for (qsizetype i = 0; i < fixed.size(); ++i) {
        const QChar c = fixed.at(i);
        if (c.isHighSurrogate() && i + 1 < fixed.size() && fixed.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            fixed[i] = QChar::ReplacementCharacter;
        }
    }
    return fixed;
}

QByteArray utf8(QStringView text) {
    return text.toUtf8();
}

// How much a line says, for its bound: letters, digits and other scripts, without the masks' own
// stars and placeholders. A mask keeps a part of what it replaces or nothing, so masking never
// makes a line say more, and a line cut to the bound is not cut again on a second pass.
constexpr std::array<std::u16string_view, 3> kPlaceholders{u"<节点链接已隐去>", u"<支付链接已隐去>",
                                                           u"<IPv6已隐去>"};

// Where the line that starts at `from` says `budget` characters (the line's end when it says
// fewer), and whether it says more than `limit`. Reads up to the line's end at most.
struct LineRead {
    qsizetype cut = 0;
    qsizetype end = 0;
    bool over = false;
};
LineRead readLine(QStringView text, qsizetype from, qsizetype budget, qsizetype limit) {
    LineRead r;
    qsizetype said = 0;
    qsizetype i = from;
    r.cut = -1;
    while (i < text.size() && text[i] != u'\n') {
        const char16_t c = text[i].unicode();
        if (c == u'<') {
            const QStringView rest = text.mid(i);
            const auto hit = std::find_if(kPlaceholders.begin(), kPlaceholders.end(), [&](auto p) {
                return rest.startsWith(QStringView(p.data(), qsizetype(p.size())));
            });
            if (hit != kPlaceholders.end()) {
                i += qsizetype(hit->size());
                continue;
            }
        }
        if (c >= 0x80 || detail::isAsciiAlnum(char(c))) {
            if (said == budget && r.cut < 0) r.cut = i;
            if (++said > limit) r.over = true;
        }
        ++i;
    }
    r.end = i;
    if (r.cut < 0) r.cut = i;
    return r;
}

// How much of the line after its cut the mask reads, so that what the cut splits is known: the
// longest thing a rule tells by its end (a domain name) is shorter.
constexpr qsizetype kReadPastCut = 1024;

// The line [from, cut) masked with what follows the cut in view, then cut where no mask is split:
// a UUID, an address or a value across the cut is left out whole, never shown in part.
QString maskedHead(QStringView text, qsizetype from, qsizetype cut, qsizetype end) {
    const QByteArray head = utf8(text.mid(from, cut - from));
    const Masker m = masked(head + utf8(text.mid(cut, std::min(end - cut, kReadPastCut))));
    size_t at = size_t(head.size());
    return QString::fromUtf8(m.result().left(qsizetype(m.resultOffsetBefore(&at))));
}

}  // namespace

QString boundLines(const QString& input) {
    awaitWarmUp();
    // Room for the mark itself within the bound.
    constexpr qsizetype kBudget = kLineBound - 32;
    const QString text = validUtf16(input);
    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    while (from <= text.size()) {
        const LineRead line = readLine(text, from, kBudget, kLineBound);
        if (line.over) {
            if (out.isNull()) out.reserve(text.size());
            qsizetype cut = line.cut;
            // Back to the last white space near the cut, where nothing is split.
            for (qsizetype k = cut; k > std::max(from, cut - 256); --k) {
                if (text[k - 1].isSpace()) {
                    cut = k;
                    break;
                }
            }
            if (cut > from && text[cut - 1].isHighSurrogate()) --cut;
            out += QStringView(text).mid(copied, from - copied);
            out += maskedHead(text, from, cut, line.end);
            out += QStringLiteral("…(本行过长, 已截去 %1 字)").arg(line.end - cut);
            copied = line.end;
        }
        from = line.end + 1;
    }
    if (out.isNull()) return text;
    out += QStringView(text).mid(copied);
    return out;
}

QString mask(const QString& value) {
    const QByteArray utf8 = validUtf16(value).toUtf8();
    return QString::fromStdString(
        detail::maskText(std::string_view(utf8.data(), size_t(utf8.size()))));
}

QString scrubUnbounded(const QString& text) {
    awaitWarmUp();
    if (text.isEmpty()) return text;
    const QString valid = validUtf16(text);
    const Masker m = masked(utf8(valid));
    return m.changes() ? QString::fromUtf8(m.result()) : valid;
}

QString scrubDiagnostics(const QString& text) {
    return scrubUnbounded(boundLines(text));
}

void prepareInBackground() {
    std::lock_guard lock(warmUp().mutex);
    if (warmUp().started) return;
    warmUp().started = true;
    warmUp().worker = std::thread([] {
        // Nothing waits for it at once (lines logged meanwhile are held): the first screen's
        // threads go first.
        platform::process_info::LowerThisThreadPriority();
        (void)compiledRules();
        (void)ruleSet();
        (void)masked(QByteArrayLiteral("token=abcdefgh"));  // the key rule's own tables
        std::function<void()> onDone;
        {
            std::lock_guard done(warmUp().doneMutex);
            warmUp().done = true;
            onDone = std::move(warmUp().onDone);
        }
        if (onDone) onDone();
    });
    warmUp().pending.store(true, std::memory_order_release);
}

bool ready() {
    if (!warmUp().pending.load(std::memory_order_acquire)) return true;
    std::lock_guard done(warmUp().doneMutex);
    return warmUp().done;
}

bool whenReady(std::function<void()> call) {
    if (!warmUp().pending.load(std::memory_order_acquire)) return false;
    std::lock_guard done(warmUp().doneMutex);
    if (warmUp().done) return false;
    warmUp().onDone = std::move(call);
    return true;
}

}  // namespace diag_scrub
