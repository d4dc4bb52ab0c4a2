#pragma once
// HWCardHardwareIdentifier: the hardware card's identifier, advertised as its name. After white space at
// both ends and every "-" are removed it has 14 characters: the partner code (2), the bunch number (3,
// stored reversed), a count digit (how many leading card digits to drop), six card digits and two check
// digits computed with the weights of the 12-digit Russian taxpayer number.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class HWCardHardwareIdentifier {
public:
    // The identifier, or none when the text is too short or its check digits are wrong (logged to the
    // system log with the text as given).
    static std::optional<HWCardHardwareIdentifier> cardHardwareIdentifierWithString(std::string_view text);
    // The two expected check digits of a 12-character number; none for another length.
    static std::optional<std::string> checksumOfNumber(std::string_view number);
    static std::string reverseString(std::string_view text);

    const std::string& partner() const { return partner_; }
    void setPartner(std::string partner) { partner_ = std::move(partner); }
    const std::string& bunchNumber() const { return bunchNumber_; }
    void setBunchNumber(std::string bunchNumber) { bunchNumber_ = std::move(bunchNumber); }
    const std::string& cardNumber() const { return cardNumber_; }
    void setCardNumber(std::string cardNumber) { cardNumber_ = std::move(cardNumber); }

    std::string description() const;

private:
    std::string partner_;
    std::string bunchNumber_;
    std::string cardNumber_;
};
