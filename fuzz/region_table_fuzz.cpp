// Region codes from the display names of a subscription's lines (one name per line of input,
// "name<TAB>link"): every name is answered within a bounded time, with a code the table knows.

#include <QString>
#include <QStringList>

#include "app/nodes/region_table.h"
#include "app/nodes/subscription.h"
#include "fuzz_support.h"

namespace {

// Processor time, far above what 8 KiB of names costs in a sanitizer build (under 10 ms, the
// table's set-up apart), with the busy machine's allowance the other time properties have: an
// 813-byte input that replays in 30 ms once crossed 500 ms beside three fuzzers and two builds.
// A backtracking pattern still crosses it by far.
constexpr qint64 kBudgetMs = fuzz::kFixedMs + 500;

void checkCode(const QString& code) {
    fuzz::require(code.isEmpty() || (code.size() == 2 && code == code.toUpper()),
                  "a code is empty or two upper-case letters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;  // names are short; the budget is for names, not for books
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<ProxyNode> nodes;
    for (const QString& line : text.split(u'\n')) {
        const qsizetype tab = line.indexOf(u'\t');
        nodes.append({tab < 0 ? line : line.left(tab), tab < 0 ? QString() : line.mid(tab + 1)});
    }

    QStringList codes;
    auto answer = [&] {
        region_table::resetMemoForTest();
        for (const ProxyNode& node : nodes) {
            checkCode(region_table::regionCodeOf(node.name));
            region_table::nameWithoutFlag(node.name);
            const QString flag = region_table::flagOf(node.name);
            fuzz::require(flag.isEmpty() || node.name.startsWith(flag), "a flag leads its name");
        }
        codes = node_regions::nodeRegionCodes(nodes);
    };
    fuzz::requireWithin(kBudgetMs, answer, "names are answered in bounded time");
    fuzz::require(codes.size() == nodes.size(), "one code per line");
    for (const QString& code : codes) checkCode(code);
    return 0;
}
