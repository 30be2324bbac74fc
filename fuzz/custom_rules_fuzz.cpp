// The user's own rules, as typed and as stored: a typed value is either refused or kept in a
// form that checks again to itself; the stored text reads back to the same list.

#include <QString>

#include "app/kernel/custom_rules.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t choice = input.byte();
    const QString typed = QString::fromUtf8(input.part());
    const QString stored = QString::fromUtf8(input.rest().data(), qsizetype(input.rest().size()));

    const auto kind = static_cast<RuleKind>(choice % 3);
    const NormalizeResult checked = CustomRules::normalize(kind, typed);
    fuzz::require(checked.ok() != checked.error().has_value(), "a value or a reason, never both");
    if (checked.ok()) {
        const NormalizeResult again = CustomRules::normalize(kind, *checked.value());
        fuzz::require(again.ok() && again.value() == checked.value(),
                      "a kept value checks to itself");
    }

    const QList<CustomRule> rules = CustomRules::decode(stored);
    fuzz::require(rules.size() <= CustomRules::maxRules, "at most the allowed number of rules");
    fuzz::require(CustomRules::sanitize(rules) == rules, "what decode gives is sanitized");
    const QList<CustomRule> back = CustomRules::decode(CustomRules::encode(rules));
    fuzz::require(back == rules, "the stored text reads back to the same list");
    fuzz::require(CustomRules::fingerprint(back) == CustomRules::fingerprint(rules),
                  "the same list has the same fingerprint");
    const qsizetype lines = CustomRules::ruleLines(rules).size();
    fuzz::require(lines >= rules.size() && lines <= 2 * rules.size(),
                  "one core line per rule, and one more for a proxied one");
    CustomRules::directDnsRules(rules);

    if (checked.ok()) {
        QList<CustomRule> more = rules;
        more.append({kind, *checked.value(), static_cast<RuleAction>((choice >> 2) % 3)});
        const QList<CustomRule> kept = CustomRules::sanitize(more);
        fuzz::require(CustomRules::decode(CustomRules::encode(kept)) == kept,
                      "a typed rule survives the stored form");
    }
    return 0;
}
