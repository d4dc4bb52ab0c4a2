#include "coredata/NSPredicate.h"
#include "store/ZDBrand.h"

std::string_view ZDBrand::rawValue(Identifier identifier) {
    switch (identifier) {
        case Identifier::KelvoStandard: return "kelvo_standard";
        case Identifier::KelvoGold: return "kelvo_gold";
        case Identifier::KelvoPlatinum: return "kelvo_platinum";
        case Identifier::KelvoVesta: return "kelvo_vesta";
        case Identifier::KelvoVigor: return "kelvo_vigor";
    }
    return "";
}

std::optional<ZDBrand::Identifier> ZDBrand::identifierFromRawValue(std::string_view text) {
    for (auto identifier : {Identifier::KelvoStandard, Identifier::KelvoGold, Identifier::KelvoPlatinum,
                            Identifier::KelvoVesta, Identifier::KelvoVigor})
        if (rawValue(identifier) == text) return identifier;
    return std::nullopt;
}

bool ZDBrand::numberValid(const std::string& number) const {
    auto expression = numberExpression();
    if (!expression || expression->empty()) return false;
    // The pattern comes from the server: the predicate engine's MATCHES runs it with ICU's step limit and a
    // limit on the input's length, and a pattern that does not compile matches nothing.
    auto predicate = NSPredicate::predicateWithFormat("SELF MATCHES %@", {Value(*expression)});
    return predicate && predicate->evaluateWithObject(Value(number));
}
