/*
 * Sorts a magnetic-stripe text by card issuer. Both track readers cut the account number out of
 * their text and hand it to typeOfNumber, which runs the mod-10 check first and tries the issuers'
 * patterns only on a number that passes. The patterns are regular expressions wrapped as
 * predicates on demand. Nothing is kept between calls except the track predicate, built on first
 * use.
 */
#include "cardedit/Luhn.h"

#include <initializer_list>
#include <memory>

#include "coredata/NSPredicate.h"
#include "util/String+Extensions.h"

namespace {

// Counted after other characters are dropped. Without a lower bound an empty text would pass,
// since its sum 0 is divisible by 10.
constexpr int kMinimumDigits = 9;

// Each pattern is a prefix and a count of the digits after it: Amex is 34 or 37 plus 13, so 15
// digits, and Visa is 4 plus 12 to 18, so 13 to 19. No number fits two patterns, because their
// prefixes do not overlap; a new prefix that did would make the order in typeOfNumber matter.
const char* patternForType(Luhn::CardType type) {
    switch (type) {
    case Luhn::CardType::Amex: return "^3[47][0-9]{13,13}$";
    case Luhn::CardType::Visa: return "^4[0-9]{12,18}$";
    case Luhn::CardType::Mastercard: return "^5[1-5][0-9]{14,14}$";
    case Luhn::CardType::Discover: return "^6(?:011|5[0-9]{2})[0-9]{10,17}$";
    case Luhn::CardType::DinersClub: return "^3(?:0[0-5]|[68][0-9])[0-9]{11,12}$";
    case Luhn::CardType::JCB: return "^(?:2131|1800|35[0-9]{3})[0-9]{10,}$";
    case Luhn::CardType::Maestro:
        return "^(5768|5888|5890|5892|5893|5894|5895|5896|5897|5898|6003|6010|6013|6019|6020|6033|6037|6060|6062|"
               "6063|6274|627568|6276|6301|6369|6390|6705|6706|6708|6709|6711|6757|6758|6760|6761|6762|6763|6764|"
               "6765|6766|6768|6769|6770|6771|6772|6773|6774|6775|6776|6777|6787|6789|6797|6798|6799)[0-9]{6,15}$";
    case Luhn::CardType::Unsupported:
    case Luhn::CardType::Invalid:
        return nullptr;
    }
    return nullptr;
}

// A track text: at least one "=" and no line break ("." matches anything but a line terminator).
constexpr const char* kTrackPattern = "^.*=.*$";

// A card number that passes the mod-10 check: the first issuer whose pattern it fits, else Unsupported.
Luhn::CardType typeOfNumber(const std::string& number) {
    // The check skips separators, while the patterns see the text as given, so a valid number
    // written with spaces ends as Unsupported.
    if (!Luhn::validateString(number)) return Luhn::CardType::Invalid;
    for (Luhn::CardType type : {Luhn::CardType::Amex, Luhn::CardType::Visa, Luhn::CardType::Mastercard,
                                Luhn::CardType::Discover, Luhn::CardType::DinersClub, Luhn::CardType::JCB,
                                Luhn::CardType::Maestro}) {
        auto predicate = Luhn::predicateForType(type);
        if (predicate && predicate->evaluateWithObject(Value(number))) return type;
    }
    return Luhn::CardType::Unsupported;
}

}  // namespace

std::string Luhn::formattedString(const std::string& string) { return digitsString(string); }

bool Luhn::validateString(const std::string& string) {
    // Digits of other scripts come with their own value (an Arabic-Indic ٣ is 3).
    const std::string digits = formattedString(string);
    if (digits.size() < static_cast<std::size_t>(kMinimumDigits)) return false;
    int firstSum = 0, secondSum = 0;  // digits at even and at odd positions from the right
    std::size_t position = 0;
    // Counting from the right doubles the correct digits for odd and even lengths alike. For
    // 4111111111111111 the even positions give 8, the odd ones 7 × 2 + 8 = 22, and the total of 30
    // passes.
    for (auto it = digits.rbegin(); it != digits.rend(); ++it, ++position) {
        int d = *it - '0';
        if (position % 2 == 0) {
            firstSum += d;
        } else {
            secondSum += d / 5 + (2 * d) % 10;  // the digit sum of 2 × d
        }
    }
    return (firstSum + secondSum) % 10 == 0;
}

std::shared_ptr<NSPredicate> Luhn::predicateForType(CardType type) {
    const char* pattern = patternForType(type);
    if (!pattern) return nullptr;
    // The pattern goes in as an argument, so its own characters are not parsed as predicate
    // syntax.
    return NSPredicate::predicateWithFormat("SELF MATCHES %@", {Value(pattern)});
}

Luhn::CardType Luhn::typeFromString(const std::string& string) {
    static const auto& track = *new auto(NSPredicate::predicateWithFormat("SELF MATCHES %@", {Value(kTrackPattern)}));  // never freed: other threads may use it during exit
    if (!track || !track->evaluateWithObject(Value(string))) return CardType::Invalid;
    auto pieces = split(string, "=");
    // Nothing but "=" leaves no card number.
    if (pieces.empty()) return CardType::Invalid;
    return typeOfNumber(pieces.front());
}

Luhn::CardType Luhn::typeFromTrack1String(const std::string& string) {
    std::string_view text = string;
    // Looked for in the whole text, so a break after the account number rejects it too.
    if (text.find_first_of("\r\n") != std::string_view::npos) return CardType::Invalid;
    if (!text.empty() && text.front() == '%') text.remove_prefix(1);
    if (text.empty() || text.front() != 'B') return CardType::Invalid;
    text.remove_prefix(1);
    auto end = text.find('^');
    if (end == std::string_view::npos) return CardType::Invalid;
    // For "B^" the number is empty, fails the minimum length and gives Invalid.
    return typeOfNumber(std::string(text.substr(0, end)));
}

std::string_view description(Luhn::CardType type) {
    switch (type) {
    case Luhn::CardType::Amex: return "Amex";
    case Luhn::CardType::Visa: return "Visa";
    case Luhn::CardType::Mastercard: return "Mastercard";
    case Luhn::CardType::Discover: return "Discover";
    case Luhn::CardType::DinersClub: return "DinersClub";
    case Luhn::CardType::JCB: return "JCB";
    case Luhn::CardType::Maestro: return "Maestro";
    case Luhn::CardType::Unsupported: return "Unsupported";
    case Luhn::CardType::Invalid: return "Invalid";
    }
    return "Invalid";
}
