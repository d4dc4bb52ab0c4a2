#pragma once
// Luhn: recognises payment-card numbers, so that bank cards stay out of the wallet. It keeps the digits of
// a text, applies the mod-10 (Luhn) check, holds one number pattern per card issuer and tells the issuer
// of a magnetic-stripe track text. Stateless; any thread may call it.
#include <memory>
#include <string>
#include <string_view>

#include "foundation/NSObject.h"

class NSPredicate;

class Luhn : public NSObject {
public:
    enum class CardType {
        Amex,
        Visa,
        Mastercard,
        Discover,
        DinersClub,
        JCB,
        Maestro,
        Unsupported,  // a valid number of no listed issuer
        Invalid,      // not a valid card number, or not a track text
    };

    // The decimal digits of the text (of any script), in order.
    static std::string formattedString(const std::string& string);
    // The mod-10 check of the text's digits; false for fewer than 9 digits.
    static bool validateString(const std::string& string);
    // "SELF MATCHES <the issuer's number pattern>"; null for Unsupported and Invalid.
    static std::shared_ptr<NSPredicate> predicateForType(CardType type);
    // The card type of a track text: the part before the first "=" (leading "=" skipped) is the card
    // number, which must pass the mod-10 check and is then matched against the issuers' patterns in order.
    // A text without "=", with a line break or with nothing but "=" is Invalid.
    static CardType typeFromString(const std::string& string);
    // The card type of a track-1 text ("%B4111...^DOE/JOHN^2512..."): after an optional start sentinel "%"
    // comes the format code "B" of bank cards, then the account number up to the first "^", which must pass
    // the mod-10 check and is then matched against the issuers' patterns in order. Any other text
    // (another format code, no "^", a line break) is Invalid.
    static CardType typeFromTrack1String(const std::string& string);
};

// The case name ("Amex", "DinersClub", ...).
std::string_view description(Luhn::CardType type);
