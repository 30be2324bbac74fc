// Plan descriptions from the panel: any text reads into blocks without failing, and the blocks
// keep their shape (no divider first, last or doubled, one header at most, no empty line). The
// whole reading takes time linear in the text.

#include <QString>

#include <variant>

#include "app/account/plan_content.h"
#include "fuzz_support.h"

namespace {

void readOne(const uint8_t* data, size_t size) {
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<PlanBlock> blocks = plan_content::parsePlanHtml(html);
    int headers = 0;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const PlanBlock& block = blocks.at(i);
        if (std::holds_alternative<PlanRule>(block)) {
            fuzz::require(i > 0 && i + 1 < blocks.size(), "no divider first or last");
            fuzz::require(!std::holds_alternative<PlanRule>(blocks.at(i - 1)), "no double divider");
        } else if (const auto* line = std::get_if<PlanLine>(&block)) {
            QString text;
            for (const PlanSpan& span : line->spans) text += span.text;
            fuzz::require(!text.trimmed().isEmpty() || line->icon, "a line has text or a glyph");
        } else {
            ++headers;
        }
    }
    fuzz::require(headers <= 1, "one header at most");
    fuzz::require(plan_content::parsePlanHtml(html) == blocks, "the same text reads the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // About 15 ms of processor time per KiB at worst on a machine with a load of 20 (elements
    // nested 33 deep are gone over once per level; the long-s and many-classes header boxes take
    // about 2 ms), three times that allowed. The header box that was quadratic took 34 ms per KiB
    // at 64 KiB in a release build.
    fuzz::requireLinear(
        size, 45, [&] { readOne(data, size); }, "the time stays linear in the input");
    return 0;
}
