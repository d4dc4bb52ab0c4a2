/*
 * Plays a card peripheral on the Bluetooth simulator, answering reads and writes as a card would.
 * A stripe arrives in four pieces that fill a staged area; a verification write judges that area
 * and sets the cookie, and a commit copies it to the committed area, the one that reads return.
 * Every request first passes through fault(), where silence or a dropped link can be injected.
 * State is kept under mutex_, and notifications go out after it is released.
 */
#include "Hardware/HWSimulatedCard.h"

#include <algorithm>
#include <cstring>

#include "Hardware/CBService+HWHardware.h"
#include "Hardware/HWCardFirmwareFormatter.h"
#include "Hardware/HWCardHardwareIdentifier.h"
#include "Hardware/HWCardHardwareService.h"
#include "bluetooth/CBError.h"
#include "bluetooth/CBSimulator.h"
#include "foundation/NSBundle.h"

namespace {

using Service = HWCardHardwareService;
// The area is addressed as four slots of kPiece bytes, so kArea must be at least 4 * kPiece.
constexpr std::size_t kArea = Service::kCardDataLength;
constexpr std::size_t kPiece = Service::kCardDataPieceLength;

CBUUID uuid16(std::int32_t address) { return CBUUID::UUIDWith16Bit(static_cast<std::uint16_t>(address)); }

NSData bytesOf(const std::string& text) { return NSData(text.begin(), text.end()); }

// Shifting the bit pattern gives little-endian bytes on any host: 1.0f is 0x3F800000 and becomes
// 00 00 80 3F.
NSData floatData(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return NSData{static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                  static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

// The text ends at the first zero byte; an area without one is taken whole.
std::string stripeOf(const NSData& area) {
    auto end = std::find(area.begin(), area.end(), std::uint8_t{0});
    return std::string(area.begin(), end);
}

}  // namespace

// Builds a name with two check digits. For partner "77", bunch "321", count 2 and digits "004567"
// the number is "1232004567" and the name starts "77-123-2-004567-". The grouping expects a bunch
// number of three characters, and substr(4) throws if the number is shorter than four.
std::string HWSimulatedCard::identifierName(const std::string& partner, const std::string& bunchNumber, int count,
                                            const std::string& cardDigits) {
    std::string number = HWCardHardwareIdentifier::reverseString(bunchNumber) + std::to_string(count % 10) + cardDigits;
    // The first check digit is worked out with "00" in the check places; the second then uses the
    // first in its place, so the order matters. A number without a checksum gives zeros.
    auto first = HWCardHardwareIdentifier::checksumOfNumber(number + "00").value_or("00").substr(0, 1);
    auto second = HWCardHardwareIdentifier::checksumOfNumber(number + first + "0").value_or("00").substr(1, 1);
    return partner + "-" + number.substr(0, 3) + "-" + number.substr(3, 1) + "-" + number.substr(4) + "-" + first +
           second;
}

// The way to get a card that answers by its own rules: the handlers need a weak pointer to the
// card, which exists only after make_shared, so the constructor cannot install them.
std::shared_ptr<HWSimulatedCard> HWSimulatedCard::create(Configuration configuration) {
    auto card = std::make_shared<HWSimulatedCard>(std::move(configuration));
    // The card owns the peripheral and the peripheral holds the handlers, so a strong pointer here
    // would form a cycle. Once the card is gone, requests are met with silence.
    std::weak_ptr<HWSimulatedCard> weak = card;
    card->peripheral_->setReadHandler([weak](const CBUUID& uuid) {
        auto self = weak.lock();
        return self ? self->read(static_cast<std::uint16_t>(HWHardware::address(uuid))) : Reply::silence();
    });
    card->peripheral_->setWriteHandler([weak](const CBUUID& uuid, const NSData& value, CBCharacteristicWriteType) {
        auto self = weak.lock();
        return self ? self->write(static_cast<std::uint16_t>(HWHardware::address(uuid)), value) : Reply::silence();
    });
    return card;
}

HWSimulatedCard::HWSimulatedCard(Configuration configuration)
    : configuration_(std::move(configuration)), staged_(kArea, 0), committed_(kArea, 0),
      batteryLevel_(configuration_.batteryLevel) {
    // A name given in the configuration is kept as it is, without a check. Otherwise one is made
    // up, with "77" when the bundle's partner code is not two characters long.
    if (!configuration_.name) {
        std::string partner = NSBundle::mainBundle()->objectForInfoDictionaryKey("Partner Code").asString().value_or("");
        if (partner.size() != 2) partner = "77";
        configuration_.name = identifierName(partner, "321", 2, "004567");
    }
    HWCardFirmwareFormatter formatter(configuration_.firmware);
    constexpr unsigned R = CBCharacteristicPropertyRead, W = CBCharacteristicPropertyWrite,
                       N = CBCharacteristicPropertyNotify;
    CBSimulatedPeripheral::Service card{uuid16(Service::kHardwareServiceAddress), {}, true};
    NSData firmware = bytesOf(configuration_.firmware);
    // Shorter firmware text is padded with zeros to 20 bytes, so 5 characters get 15 zeros; longer
    // text is not cut.
    firmware.resize(std::max<std::size_t>(firmware.size(), 20), 0);
    card.characteristics.push_back({uuid16(Service::kFirmwareAddress), R | N, firmware});
    // The four pieces sit at consecutive addresses, which read() and write() depend on when they
    // turn an address into a slot index.
    for (int i = 0; i < 4; ++i)
        card.characteristics.push_back({uuid16(Service::kCardDataAddress + i), R | W | N, NSData(kPiece, 0)});
    card.characteristics.push_back({uuid16(Service::kPlayPowerAddress), R | W | N, NSData(1, 0)});
    card.characteristics.push_back({uuid16(Service::kPlaySpeedAddress), R | W | N, NSData(2, 0)});
    card.characteristics.push_back({uuid16(Service::kPlayDelayAddress), R | W | N, NSData(2, 0)});
    card.characteristics.push_back({uuid16(Service::kCommitAddress), R | W, NSData(1, 0)});
    card.characteristics.push_back({uuid16(Service::kCookieAddress), R | N, NSData()});
    card.characteristics.push_back({uuid16(Service::kBankCardsAddress), R | W, NSData()});
    // Offered under the same condition as firmwareVerifies(), so a card without this
    // characteristic never refuses a commit because of verification.
    if (formatter.verificationSupported())
        card.characteristics.push_back({uuid16(Service::kVerificationAddress), R | W, NSData(1, 0)});
    if (formatter.batteryVoltageSupported())
        card.characteristics.push_back(
            {uuid16(Service::kBatteryVoltageAddress), R | N, floatData(configuration_.batteryVoltage)});
    std::vector<CBSimulatedPeripheral::Service> services{card};
    if (configuration_.batteryService) {
        services.push_back({uuid16(Service::kBatteryServiceAddress),
                            {{uuid16(Service::kBatteryLevelAddress), R | N,
                              NSData{static_cast<std::uint8_t>(configuration_.batteryLevel)}}},
                            true});
    }
    peripheral_ = CBSimulatedPeripheral::create(configuration_.name, std::move(services), configuration_.identifier);
}

void HWSimulatedCard::putOnAir() { CBSimulator::shared().addPeripheral(peripheral_); }
void HWSimulatedCard::takeOffAir() { CBSimulator::shared().removePeripheral(peripheral_); }

bool HWSimulatedCard::firmwareVerifies() const {
    return HWCardFirmwareFormatter(configuration_.firmware).verificationSupported();
}

bool HWSimulatedCard::looksLikeBankCard(const std::string& stripe) {
    // Track 1 ("%B<PAN>^...") or track 2 (";<PAN>=...") data whose account number passes the Luhn test.
    std::size_t i = 0;
    while (i < stripe.size() && (stripe[i] == '%' || stripe[i] == ';' || stripe[i] == 'B' || stripe[i] == 'b')) ++i;
    std::string digits;
    while (i < stripe.size() && stripe[i] >= '0' && stripe[i] <= '9') digits += stripe[i++];
    // The digit run ends at the first other character, so the "^" or "=" separator closes it. An
    // empty stripe has no digits and is rejected here.
    if (digits.size() < 13 || digits.size() > 19) return false;
    int sum = 0;
    bool twice = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int d = *it - '0';
        // Counting from the right, every second digit is doubled and reduced by 9 when it exceeds
        // 9: a 7 becomes 14 and adds 5.
        if (twice) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

// Reads wrongLengths_ without locking, so the caller must hold mutex_. The index runs from 0 to 3.
NSData HWSimulatedCard::piece(const NSData& area, int index) const {
    // With wrong lengths switched on, five extra bytes follow the slot.
    NSData out(kPiece + (wrongLengths_ ? 5 : 0), 0xEE);
    // Only the first kPiece bytes are overwritten, so any extra ones keep the 0xEE filling.
    std::copy_n(area.begin() + static_cast<std::ptrdiff_t>(index * kPiece), kPiece, out.begin());
    return out;
}

// Returns the injected reply, or nothing when the request should be handled normally. It takes
// mutex_ itself, so read() and write() call it before they lock.
std::optional<HWSimulatedCard::Reply> HWSimulatedCard::fault(std::uint16_t address) {
    std::lock_guard lock(mutex_);
    // Silence is tested first, so a request that goes unanswered does not use up an armed
    // disconnection.
    if (silent_ || silentCharacteristic_ == address) return Reply::silence();
    if (disconnectArmed_ && (!disconnectAddress_ || *disconnectAddress_ == address)) {
        // One arming drops the link once; after a reconnection, requests are answered again.
        // Without an address, the first request that is not silenced triggers it.
        disconnectArmed_ = false;
        switch (disconnection_) {
        case Disconnection::ConnectionFailed:
            return Reply::dropLink(CBMakeError(CBErrorConnectionFailed, "The connection has failed unexpectedly."));
        case Disconnection::OtherError:
            return Reply::dropLink(CBMakeError(CBErrorConnectionTimeout, "The connection has timed out unexpectedly."));
        case Disconnection::NoError:
            return Reply::dropLink(std::nullopt);
        }
    }
    return std::nullopt;
}

HWSimulatedCard::Reply HWSimulatedCard::read(std::uint16_t address) {
    if (auto f = fault(address)) return *f;
    std::lock_guard lock(mutex_);
    // Reads show committed data only. Pieces written but not yet committed are invisible here, and
    // before the first commit all slots are zero.
    if (address >= Service::kCardDataAddress && address < Service::kCardDataAddress + 4)
        return Reply::withValue(piece(committed_, address - Service::kCardDataAddress));
    // Must precede the normal switch, as it replaces those answers: five values become empty and
    // the voltage shrinks from four bytes to two. The cookie keeps its real value.
    if (wrongLengths_) {
        switch (address) {
        case Service::kPlayPowerAddress:
        case Service::kPlaySpeedAddress:
        case Service::kPlayDelayAddress:
        case Service::kBankCardsAddress:
        case Service::kBatteryLevelAddress:
            return Reply::withValue({});
        case Service::kBatteryVoltageAddress:
            return Reply::withValue(NSData{0x00, 0x40});
        default:
            break;
        }
    }
    switch (address) {
    case Service::kCookieAddress: return Reply::withValue(bytesOf(cookie_));
    case Service::kBankCardsAddress: return Reply::withValue(bytesOf(bankCardsMode_));
    case Service::kBatteryLevelAddress: return Reply::withValue(NSData{static_cast<std::uint8_t>(batteryLevel_)});
    case Service::kPlayPowerAddress: return Reply::withValue(NSData{static_cast<std::uint8_t>(playPower_)});
    case Service::kPlaySpeedAddress:
    case Service::kPlayDelayAddress: {
        // Low byte first, matching how write() puts the two bytes together: 300 is 0x012C and is
        // sent as 2C 01.
        auto v = static_cast<std::uint16_t>(address == Service::kPlaySpeedAddress ? playSpeed_ : playDelay_);
        return Reply::withValue(NSData{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    }
    default: return Reply::byDefault();
    }
}

// Checks and changes state under the lock, but only collects what has to be notified; sending
// follows once the lock is released.
HWSimulatedCard::Reply HWSimulatedCard::write(std::uint16_t address, const NSData& value) {
    if (auto f = fault(address)) return *f;
    auto invalidLength = [] {
        return Reply::withError(CBMakeATTError(CBATTErrorInvalidAttributeValueLength, "The value's length is invalid."));
    };
    auto refused = [] { return Reply::withError(CBMakeATTError(CBATTErrorUnlikelyError, "The request was refused.")); };
    std::vector<NSData> notifications;
    {
        std::lock_guard lock(mutex_);
        if (address >= Service::kCardDataAddress && address < Service::kCardDataAddress + 4) {
            int index = address - Service::kCardDataAddress;
            if (refusedPiece_ == index) return refused();
            if (value.size() > kPiece) return invalidLength();
            // The first piece begins a new stripe.
            if (index == 0) staged_.assign(kArea, 0);
            // Index 0 has to be written first, since it clears the whole area and would wipe
            // pieces sent before it. A value shorter than the slot is accepted and leaves the
            // remaining bytes as they were, zeros in a fresh stripe.
            std::copy(value.begin(), value.end(), staged_.begin() + static_cast<std::ptrdiff_t>(index * kPiece));
            // An earlier verdict was about the old content, so any accepted piece withdraws it.
            verificationFailed_ = false;
            return Reply::ok();
        }
        switch (address) {
        case Service::kPlayPowerAddress:
            if (value.size() != 1) return invalidLength();
            playPower_ = value[0];
            return Reply::ok();
        case Service::kPlaySpeedAddress:
        case Service::kPlayDelayAddress:
            if (value.size() != 2) return invalidLength();
            (address == Service::kPlaySpeedAddress ? playSpeed_ : playDelay_) = value[0] | (value[1] << 8);
            return Reply::ok();
        case Service::kBankCardsAddress:
            // Only the length is checked; whether the text switches bank card mode on is decided
            // during verification.
            if (value.size() != 10) return invalidLength();
            bankCardsMode_.assign(value.begin(), value.end());
            return Reply::ok();
        case Service::kVerificationAddress: {
            if (value != NSData{Service::kVerificationFlag}) return refused();
            auto enabling = HWCardHardwareService::bankCardsModeTexts().enabling;
            // The enabling text must itself be valid, so an unusable one cannot match the stored
            // mode by accident.
            bool bankMode = HWCardHardwareService::isValidBankCardsModeText(enabling) && bankCardsMode_ == enabling;
            // Judges the staged stripe, not the committed one, so all pieces must be written
            // before verification.
            verificationFailed_ = looksLikeBankCard(stripeOf(staged_)) && !bankMode;
            // The write succeeds either way; the client learns the outcome from the cookie, and a
            // failure also blocks the commit.
            cookie_ = verificationFailed_ ? std::string(Service::kBankCardErrorCookie) : "OK";
            break;
        }
        case Service::kCommitAddress:
            if (value != NSData{Service::kCommitCommand}) return refused();
            // Checked before anything is copied, so a refused commit leaves the committed area and
            // the count unchanged.
            if (firmwareVerifies() && verificationFailed_) return refused();
            // The staged area is kept, so a second commit without new pieces stores the same
            // stripe again and is counted again.
            committed_ = staged_;
            ++commits_;
            for (int i = 0; i < 4; ++i) notifications.push_back(piece(committed_, i));
            break;
        default:
            return Reply::byDefault();
        }
    }
    // cookie() and the peripheral are used only after the block above has released mutex_, since
    // cookie() locks it again.
    if (address == Service::kVerificationAddress) peripheral_->setValue(uuid16(Service::kCookieAddress), bytesOf(cookie()));
    // Pieces were collected in slot order, so i gives the address as well. For anything but a
    // commit the list is empty and nothing is sent.
    for (int i = 0; i < static_cast<int>(notifications.size()); ++i)
        peripheral_->notify(uuid16(Service::kCardDataAddress + i), notifications[static_cast<std::size_t>(i)]);
    return Reply::ok();
}

NSData HWSimulatedCard::stagedArea() const {
    std::lock_guard lock(mutex_);
    return staged_;
}
NSData HWSimulatedCard::committedArea() const {
    std::lock_guard lock(mutex_);
    return committed_;
}
// committedArea() does the locking and returns a copy, so the search for the end runs without the
// lock.
std::string HWSimulatedCard::committedStripe() const { return stripeOf(committedArea()); }
std::string HWSimulatedCard::cookie() const {
    std::lock_guard lock(mutex_);
    return cookie_;
}
std::string HWSimulatedCard::bankCardsModeText() const {
    std::lock_guard lock(mutex_);
    return bankCardsMode_;
}
int HWSimulatedCard::commitCount() const {
    std::lock_guard lock(mutex_);
    return commits_;
}
std::int32_t HWSimulatedCard::playPower() const {
    std::lock_guard lock(mutex_);
    return playPower_;
}
std::int32_t HWSimulatedCard::playSpeed() const {
    std::lock_guard lock(mutex_);
    return playSpeed_;
}
std::int32_t HWSimulatedCard::playDelay() const {
    std::lock_guard lock(mutex_);
    return playDelay_;
}

// The level is stored even without a battery service, but then there is no characteristic to
// notify. One byte is sent, so values should stay within 0 to 255; 300 would arrive as 44.
void HWSimulatedCard::setBatteryLevel(std::int32_t level) {
    bool wrong;
    {
        std::lock_guard lock(mutex_);
        batteryLevel_ = level;
        wrong = wrongLengths_;
    }
    if (configuration_.batteryService)
        peripheral_->notify(uuid16(Service::kBatteryLevelAddress),
                            wrong ? NSData() : NSData{static_cast<std::uint8_t>(level)});
}

// The stored copy answers reads, while setValue() passes the new text to the peripheral. The next
// accepted verification write replaces both.
void HWSimulatedCard::setCookie(const std::string& cookie) {
    {
        std::lock_guard lock(mutex_);
        cookie_ = cookie;
    }
    peripheral_->setValue(uuid16(Service::kCookieAddress), bytesOf(cookie));
}

// Stays in force for every write of that slot, 0 to 3, until it is changed; an empty value refuses
// none.
void HWSimulatedCard::setRefusedPiece(std::optional<int> piece) {
    std::lock_guard lock(mutex_);
    refusedPiece_ = piece;
}
void HWSimulatedCard::setSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}
void HWSimulatedCard::setSilentCharacteristic(std::optional<std::uint16_t> address) {
    std::lock_guard lock(mutex_);
    silentCharacteristic_ = address;
}
// Arms a single disconnection, which waits until a matching request comes. Calling it again
// replaces the address and the kind.
void HWSimulatedCard::setDisconnectOnRequest(std::optional<std::uint16_t> address, Disconnection how) {
    std::lock_guard lock(mutex_);
    disconnectArmed_ = true;
    disconnectAddress_ = address;
    disconnection_ = how;
}
// Clearing the flag is enough, because fault() looks at the address and kind only while it is set.
void HWSimulatedCard::clearDisconnectOnRequest() {
    std::lock_guard lock(mutex_);
    disconnectArmed_ = false;
}
// Affects values the card sends: reads, the piece notifications after a commit and battery level
// notifications. The length rules for writes stay the same.
void HWSimulatedCard::setWrongLengthValues(bool wrong) {
    std::lock_guard lock(mutex_);
    wrongLengths_ = wrong;
}
