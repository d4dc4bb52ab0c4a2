/*
 * Drives a Bluetooth card: discovers its two services, mirrors the values it sends into fields,
 * and writes settings and stripe data back. After start(), discovery subscribes to the
 * characteristics and reads them; arriving values pass through
 * peripheralDidUpdateValueForCharacteristic, which updates the fields before the base class sees
 * the value. The mirrored fields are shared between threads and guarded by lock(), which is
 * released before observers are told. Setters write to the card first and change the local copy on
 * success. writeCardStripe joins the steps write, verify and commit, in that order.
 */
#include "Hardware/HWCardHardwareService.h"

#include <fmt/core.h>

#include <algorithm>
#include <mutex>

#include "Hardware/CBService+HWHardware.h"
#include "Hardware/HWCardFirmwareFormatter.h"
#include "Hardware/NSData+HWHardware.h"
#include "Hardware/NSString+HWHardware.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSNotificationCenter.h"
#include "util/LanguageExtensions.h"

// The leveled log has no warning level; warnings go out at error level.
#define HWLogWarning(...) ZDLogError(__VA_ARGS__)

namespace {

// Guards the process-wide provider below, which does not belong to one service object.
std::mutex& providerMutex() {
    static std::mutex m;
    return m;
}
std::function<HWBankCardsModeTexts()>& provider() {
    static auto& p = *new std::function<HWBankCardsModeTexts()>;  // never freed: other threads may use it during exit
    return p;
}

// The cast makes a negative address print as its 32-bit pattern and not with a minus sign.
std::string hexAddress(std::int32_t address) { return fmt::format("{:X}", static_cast<std::uint32_t>(address)); }

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (auto& p : parts) {
        if (!out.empty()) out += ", ";
        out += p;
    }
    return out;
}

}  // namespace

// Names the hardware service alone; the battery service is picked up in servicesDiscovered if the
// card offers it.
std::vector<CBUUID> HWCardHardwareService::serviceUUIDs() {
    return {CBUUID::UUIDWithString(HWHardware::stringWithHexValue(kHardwareServiceAddress))};
}

HWBankCardsModeTexts HWCardHardwareService::bankCardsModeTexts() {
    {
        std::lock_guard lock(providerMutex());
        // The provider runs while the mutex is held, so it must not call bankCardsModeTexts or
        // setBankCardsModeTextsProvider itself: the mutex is not recursive.
        if (provider()) return provider()();
    }
    return {infoText("HWBankCardsEnablingText"), infoText("HWBankCardsDisablingText")};
}

// Passing an empty function goes back to the texts of the bundle.
void HWCardHardwareService::setBankCardsModeTextsProvider(std::function<HWBankCardsModeTexts()> p) {
    std::lock_guard lock(providerMutex());
    provider() = std::move(p);
}

// Checks the shape only: ten characters, digits with dots at positions 2 and 5. "99.99.9999"
// passes although it is no calendar date.
bool HWCardHardwareService::isValidBankCardsModeText(std::string_view text) {
    if (text.size() != 10) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dot = i == 2 || i == 5;
        if (dot ? text[i] != '.' : (text[i] < '0' || text[i] > '9')) return false;
    }
    return true;
}

void HWCardHardwareService::initWithPeripheral(const std::shared_ptr<CBPeripheral>& peripheral) {
    HWHardwareService::initWithPeripheral(peripheral);
    std::lock_guard guard(lock());
    firmware_.clear();
    cookie_.clear();
    // The buffer has its full length from the beginning, because cardDataReceived copies pieces to
    // fixed offsets and does not grow it.
    cardData_.assign(kCardDataLength, 0);
    discoveringServices_.clear();
    characteristicKeyPaths_.clear();
}

// MARK: - Start, restart, stop

void HWCardHardwareService::start() {
    // Starting is possible from the connected state alone, so a second start() while starting or
    // started has no effect beyond the warning.
    auto current = state();
    if (current != HWServiceStateConnected) {
        HWLogWarning("[{}] Unable to start peripheral, it has state {}", identity(), static_cast<long>(current));
        return;
    }
    ZDLogInfo("[{}] starting ...", identity());
    // Starting is announced before discovery is asked for, so that a quick discovery's "started" is never
    // overwritten by it.
    setState(HWServiceStateStarting);
    startOrRestart();
}

// Unlike start(), this neither checks the state nor announces the starting state; it goes directly
// to discovery.
void HWCardHardwareService::restart() {
    ZDLogInfo("[{}] Restarting ...", identity());
    startOrRestart();
}

void HWCardHardwareService::startOrRestart() {
    if (!peripheral()) return;
    setStopped(false);
    // The delegate must be in place before discovery is asked for, since the results arrive
    // through it.
    peripheral()->setDelegate(sharedAs<HWCardHardwareService>());
    auto known = peripheral()->services();
    // When the peripheral already knows its services, discovery of them is skipped, and the known
    // list takes the same path through the operation queue as a fresh result. The weak pointer
    // keeps the queued block from prolonging the life of this object.
    if (!known.empty()) {
        std::weak_ptr<HWCardHardwareService> weak = sharedAs<HWCardHardwareService>();
        operationQueue()->addOperationWithBlock([weak, known] {
            if (auto self = weak.lock()) self->servicesDiscovered(known);
        });
    } else {
        peripheral()->discoverServices(std::nullopt);
    }
}

void HWCardHardwareService::stop() {
    ZDLogInfo("[{}] stopping ...", identity());
    if (!peripheral()) return;
    // Detaching the delegate first stops further callbacks from changing the state that is set
    // below.
    peripheral()->setDelegate({});
    setStopped(true);
    // The cast carries the peripheral's state over by number, so the connection values of both
    // enumerations have to agree.
    setState(static_cast<HWServiceState>(peripheral()->state()));
    // Comes last, so that whoever was waiting gets the error with the stopped flag and the new
    // state already in place.
    failPendingRequests(HWHardwareServiceMakeError(HWHardwareServiceErrorStopped));
}

// MARK: - Discovery

void HWCardHardwareService::peripheralDidDiscoverServices(const std::shared_ptr<CBPeripheral>& peripheral,
                                                          const std::optional<NSError>&) {
    std::weak_ptr<HWCardHardwareService> weak = sharedAs<HWCardHardwareService>();
    // The work moves to the operation queue, and the service list is read when the block runs.
    operationQueue()->addOperationWithBlock([weak, peripheral] {
        if (auto self = weak.lock()) self->servicesDiscovered(peripheral->services());
    });
}

void HWCardHardwareService::servicesDiscovered(const std::vector<std::shared_ptr<CBService>>& services) {
    std::vector<std::string> addresses;
    std::vector<std::shared_ptr<CBService>> toDiscover;
    {
        // Both services join the discovering set before either discovery is asked for, so that the first
        // to finish does not find the set empty.
        std::lock_guard guard(lock());
        for (auto& s : services) {
            auto address = HWHardware::address(s->UUID());
            addresses.push_back(hexAddress(address));
            if (address == kHardwareServiceAddress) hardwareService_ = s;
            else if (address == kBatteryServiceAddress) batteryService_ = s;
            else continue;
            discoveringServices_.insert(s);
            toDiscover.push_back(s);
        }
    }
    // Asked for outside the lock, because the callback that answers takes the same lock.
    for (auto& s : toDiscover) peripheral()->discoverCharacteristics(std::nullopt, s);
    ZDLogInfo("[{}] discovered services {}", identity(), joined(addresses));
}

void HWCardHardwareService::peripheralDidDiscoverCharacteristicsForService(
    const std::shared_ptr<CBPeripheral>& peripheral, const std::shared_ptr<CBService>& service,
    const std::optional<NSError>&) {
    std::vector<std::string> addresses;
    for (auto& c : service->characteristics()) {
        // Subscribing and reading once gives the fields a first value and keeps them following the
        // card, without a request by the caller.
        peripheral->setNotifyValue(true, c);
        peripheral->readValueForCharacteristic(c);
        auto address = HWHardware::address(c->UUID());
        addresses.push_back(hexAddress(address));
        std::lock_guard guard(lock());
        // Stays null for characteristics without a name, such as the card data pieces; those are
        // found by address through hardwareCharacteristic instead.
        const char* keyPath = nullptr;
        // The service is compared as well as the address, since an address has its meaning only
        // within its service.
        if (service == hardwareService_) {
            switch (address) {
            case kFirmwareAddress: keyPath = "firmware"; break;
            case kCookieAddress: keyPath = "cookie"; break;
            case kBatteryVoltageAddress: keyPath = "batteryVoltage"; break;
            case kPlayPowerAddress: keyPath = "playPower"; break;
            case kPlaySpeedAddress: keyPath = "playSpeed"; break;
            case kPlayDelayAddress: keyPath = "playDelay"; break;
            default: break;
            }
        } else if (service == batteryService_ && address == kBatteryLevelAddress) {
            keyPath = "batteryLevel";
        }
        // The names stored here are the ones readValueForKeyPath and waitForValueForKeyPath
        // accept. A later discovery replaces the entry with the new characteristic.
        if (keyPath) characteristicKeyPaths_[keyPath] = c;
    }
    ZDLogInfo("[{}] service [{}] discovered characteristics: {}", identity(),
              hexAddress(HWHardware::address(service->UUID())), joined(addresses));
    bool started;
    {
        // Removing the service and testing for emptiness share one locked step. If they were
        // separate, two services finishing together could both find the set empty and both
        // announce the start.
        std::lock_guard guard(lock());
        discoveringServices_.erase(service);
        started = discoveringServices_.empty();
    }
    if (started) {
        ZDLogInfo("[{}] started", identity());
        setState(HWServiceStateStarted);
    }
}

// MARK: - Values from the card

void HWCardHardwareService::cardDataReceived(std::size_t piece, const NSData& value) {
    // The length is limited to one slot so that an oversized value cannot run into the next piece
    // or past the end of the buffer.
    std::size_t count = std::min(value.size(), kCardDataPieceLength);
    if (value.size() > kCardDataPieceLength)
        ZDLogError("[{}] [{}] card data of {} bytes cut to its {}-byte slot", identity(),
                   hexAddress(static_cast<std::int32_t>(kCardDataAddress + piece)), value.size(), kCardDataPieceLength);
    {
        std::lock_guard guard(lock());
        std::copy_n(value.begin(), count, cardData_.begin() + static_cast<std::ptrdiff_t>(piece * kCardDataPieceLength));
    }
    // Posted after the lock is released, so that an observer may call cardData() or cardNumber()
    // at once.
    NSNotificationCenter::defaultCenter().postNotificationName(HWServiceValueChangedNotification, shared_from_this());
}

void HWCardHardwareService::peripheralDidUpdateValueForCharacteristic(
    const std::shared_ptr<CBPeripheral>& peripheral, const std::shared_ptr<CBCharacteristic>& characteristic,
    const std::optional<NSError>& error) {
    auto address = HWHardware::address(characteristic->UUID());
    if (error) {
        ZDLogError("[{}] [{}] read error: {}", identity(), hexAddress(address), error->localizedDescription());
    } else {
        NSData value = characteristic->value().value_or(NSData());
        auto service = characteristic->service();
        bool ofHardware, ofBattery;
        {
            // The service pointers are compared under the lock and the answers kept, so the cases
            // below can each take the lock for their own short update.
            std::lock_guard guard(lock());
            ofHardware = service && service == hardwareService_;
            ofBattery = service && service == batteryService_;
        }
        if (ofHardware) {
            switch (address) {
            case kCardDataAddress:
            case kCardDataAddress + 1:
            case kCardDataAddress + 2:
            case kCardDataAddress + 3:
                // The offset from the first address is the slot index: kCardDataAddress + 2 fills
                // slot 2.
                cardDataReceived(static_cast<std::size_t>(address - kCardDataAddress), value);
                break;
            case kFirmwareAddress:
            case kCookieAddress: {
                std::string text = HWHardware::stringWithHardwareData(HWHardware::trimmedData(value));
                bool isFirmware = address == kFirmwareAddress;
                {
                    std::lock_guard guard(lock());
                    (isFirmware ? firmware_ : cookie_) = text;
                }
                ZDLogInfo("[{}] read {}: {}", identity(), isFirmware ? "firmware" : "cookie", text);
                didChangeValueForKey(isFirmware ? "firmware" : "cookie");
                break;
            }
            case kPlayPowerAddress:
            case kPlaySpeedAddress:
            case kPlayDelayAddress: {
                auto v = HWHardware::integerValue(value);
                const char* name = address == kPlayPowerAddress ? "power" : address == kPlaySpeedAddress ? "speed" : "delay";
                {
                    std::lock_guard guard(lock());
                    (address == kPlayPowerAddress ? playPower_ : address == kPlaySpeedAddress ? playSpeed_ : playDelay_) = v;
                }
                ZDLogInfo("[{}] read play {}: {}", identity(), name, v);
                break;
            }
            case kBankCardsAddress:
                // An empty value says nothing about the mode, so the last known state is kept.
                if (value.empty()) {
                    ZDLogError("[{}] bank cards value of {} bytes ignored", identity(), value.size());
                } else {
                    std::string text = HWHardware::stringWithHardwareData(HWHardware::trimmedData(value));
                    auto enabling = bankCardsModeTexts().enabling;
                    // The expected text must itself be well formed: with a malformed configured
                    // text the mode counts as off, whatever the card sends.
                    bool enabled = isValidBankCardsModeText(enabling) && text == enabling;
                    {
                        std::lock_guard guard(lock());
                        bankCardsEnabled_ = enabled;
                    }
                    // The mode text unlocks bank cards on the card: it is not written to the log.
                    ZDLogInfo("[{}] read bank cards secret string: <redacted> ({} characters, enabled {})", identity(),
                              text.size(), enabled ? 1 : 0);
                }
                break;
            case kBatteryVoltageAddress: {
                float v = HWHardware::floatValue(value);
                {
                    std::lock_guard guard(lock());
                    batteryVoltage_ = v;
                }
                ZDLogInfo("[{}] read battery voltage: {:f}", identity(), v);
                didChangeValueForKey("batteryVoltage");
                break;
            }
            default:
                break;
            }
        } else if (ofBattery && address == kBatteryLevelAddress) {
            auto v = HWHardware::integerValue(value);
            {
                std::lock_guard guard(lock());
                batteryLevel_ = v;
            }
            ZDLogInfo("[{}] read battery level: {}", identity(), v);
            didChangeValueForKey("batteryLevel");
        }
    }
    // Last, so that a woken reader finds the property already updated.
    HWHardwareService::peripheralDidUpdateValueForCharacteristic(peripheral, characteristic, error);
}

// MARK: - Operations

bool HWCardHardwareService::isConnected() const {
    return peripheral() && peripheral()->state() == CBPeripheralStateConnected;
}

// Gives null until the hardware service is discovered, so callers have to test the result before
// using it.
std::shared_ptr<CBCharacteristic> HWCardHardwareService::hardwareCharacteristic(std::int32_t address) const {
    auto service = hardwareService();
    return service ? HWHardware::characteristicWithAddress(*service, address) : nullptr;
}

// Asks for a write with response, and the result of writeValue is what the setters rely on before
// they change their local copy.
bool HWCardHardwareService::writeHardware(std::int32_t address, const NSData& value) {
    auto characteristic = hardwareCharacteristic(address);
    if (!characteristic) {
        ZDLogError("[{}] [{}] characteristic not discovered, nothing written", identity(), hexAddress(address));
        return false;
    }
    return writeValue(value, characteristic, CBCharacteristicWriteWithResponse);
}

std::shared_ptr<CBCharacteristic> HWCardHardwareService::characteristicForKeyPath(std::string_view keyPath) const {
    std::lock_guard guard(lock());
    auto it = characteristicKeyPaths_.find(keyPath);
    return it == characteristicKeyPaths_.end() ? nullptr : it->second;
}

// Returns only whether the read succeeded. The value itself arrives in the matching field through
// peripheralDidUpdateValueForCharacteristic, which is why writeCardStripe can look at cookie()
// straight after a read.
bool HWCardHardwareService::readValueForKeyPath(std::string_view keyPath) {
    auto characteristic = characteristicForKeyPath(keyPath);
    if (!isConnected() || !characteristic) {
        ZDLogError("[{}] unable read value for keyPath: {}", identity(), keyPath);
        return false;
    }
    ZDLogInfo("[{}] reading value for keyPath: {}", identity(), keyPath);
    return readValue(nullptr, characteristic);
}

// Sends no read request from here, unlike readValueForKeyPath; it waits for a value to arrive, for
// which discovery has switched notifications on.
bool HWCardHardwareService::waitForValueForKeyPath(std::string_view keyPath) {
    auto characteristic = characteristicForKeyPath(keyPath);
    if (!isConnected() || !characteristic) {
        ZDLogError("[{}] unable to wait for value for keyPath: {}", identity(), keyPath);
        return false;
    }
    ZDLogInfo("[{}] waiting for value for keyPath: {}", identity(), keyPath);
    return waitForValueOfCharacteristic(characteristic);
}

std::string HWCardHardwareService::cardNumber() const {
    NSData trimmed = HWHardware::trimmedData(cardData());
    std::string text(trimmed.begin(), trimmed.end());
    // Only valid UTF-8 is a text.
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The value 9 marks a byte that cannot begin a character. A sequence cut off by the end of
        // the data is refused too: in five bytes whose last is 0xD0, i + extra is 5 and reaches
        // the size, so the result is empty.
        std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
        if (extra == 9 || (extra > 0 && i + extra >= text.size())) return {};
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return {};
        i += extra + 1;
    }
    return text;
}

// Sends the stripe without verifying or committing it; writeCardStripe is the full sequence.
bool HWCardHardwareService::setCardNumber(const std::string& text) {
    if (!writeCardData(text)) return false;
    keepCardNumber(text);
    return true;
}

// Needs a text that writeCardData has accepted, since the copy does not check the length. Filling
// with zeros first removes the tail of a longer earlier number and supplies the closing zero byte.
void HWCardHardwareService::keepCardNumber(const std::string& text) {
    std::lock_guard guard(lock());
    cardData_.assign(kCardDataLength, 0);
    std::copy(text.begin(), text.end(), cardData_.begin());
}

bool HWCardHardwareService::writeCardData(const std::string& text) {
    if (!isConnected()) return false;
    NSData payload(text.begin(), text.end());
    // The closing zero counts towards the length, and it means that even an empty text sends one
    // piece.
    payload.push_back(0);
    if (payload.size() > kCardDataLength) {
        // Cutting would store another card's stripe; the card data area holds 79 bytes and the zero byte.
        ZDLogError("[{}] card number of {} bytes refused: the card holds at most {}", identity(), text.size(),
                   kCardDataLength - 1);
        return false;
    }
    // Stripe data is never logged.
    ZDLogInfo("[{}] set card number <redacted> ({} bytes)", identity(), payload.size());
    // Rounds up, so a payload one byte longer than a piece takes two pieces.
    std::size_t pieces = (payload.size() + kCardDataPieceLength - 1) / kCardDataPieceLength;
    // All the characteristics needed are looked up before the first write, so a missing one is
    // noticed while the card is still untouched.
    std::vector<std::shared_ptr<CBCharacteristic>> characteristics;
    for (std::size_t i = 0; i < pieces; ++i) {
        auto address = static_cast<std::int32_t>(kCardDataAddress + i);
        auto c = hardwareCharacteristic(address);
        if (!c) {
            ZDLogError("[{}] [{}] characteristic not discovered, nothing written", identity(), hexAddress(address));
            return false;
        }
        characteristics.push_back(std::move(c));
    }
    for (std::size_t i = 0; i < pieces; ++i) {
        auto begin = payload.begin() + static_cast<std::ptrdiff_t>(i * kCardDataPieceLength);
        // The last piece ends with the payload and may be shorter than the others.
        auto end = payload.begin() + static_cast<std::ptrdiff_t>(std::min(payload.size(), (i + 1) * kCardDataPieceLength));
        // Earlier pieces have already gone out when a later one fails. Both callers then stop, so
        // nothing is committed or copied to the local buffer.
        if (!writeValue(NSData(begin, end), characteristics[i], CBCharacteristicWriteWithResponse)) return false;
    }
    return true;
}

bool HWCardHardwareService::commit() {
    if (!isConnected()) return false;
    if (!writeHardware(kCommitAddress, NSData{kCommitCommand})) return false;
    ZDLogInfo("[{}] commited", identity());
    return true;
}

// Only requests the check; the card's verdict is read afterwards from the cookie, as
// writeCardStripe does.
bool HWCardHardwareService::verifyData() {
    if (!isConnected()) return false;
    if (!writeHardware(kVerificationAddress, NSData{kVerificationFlag})) return false;
    ZDLogInfo("[{}] wrote verification flag", identity());
    return true;
}

HWCardWriteResult HWCardHardwareService::writeCardStripe(const std::string& text) {
    // Whether the card verifies depends on its firmware: without the firmware text, read it first rather
    // than write a stripe unverified.
    if (firmware().empty() && !readValueForKeyPath("firmware")) return HWCardWriteResult::Failed;
    // The capability follows from the date in the firmware text: "2016.02.27" is verified,
    // "2016.02.26" is not, and a text without digits counts as year 1 and is not either.
    HWCardFirmwareFormatter formatter(firmware());
    // The local copy stands for what the card keeps: it takes the text only once the card committed it.
    if (!writeCardData(text)) return HWCardWriteResult::Failed;
    if (formatter.verificationSupported()) {
        // The cookie must be read after the flag is written, because a cookie from before would
        // not describe this stripe. If either step fails, the stripe is left uncommitted.
        if (!verifyData() || !readValueForKeyPath("cookie")) return HWCardWriteResult::Failed;
        if (cookie() == kBankCardErrorCookie) {
            ZDLogInfo("[{}] the card refused a bank card's data, not committed", identity());
            return HWCardWriteResult::RefusedBankCard;
        }
    }
    if (!commit()) return HWCardWriteResult::Failed;
    keepCardNumber(text);
    return HWCardWriteResult::Written;
}

// The card takes a single byte, so the value has to lie in 0...255.
bool HWCardHardwareService::setPlayPower(std::int32_t value) {
    if (!isConnected()) return false;
    if (!writeHardware(kPlayPowerAddress, NSData{static_cast<std::uint8_t>(value & 0xFF)})) return false;
    {
        std::lock_guard guard(lock());
        playPower_ = value;
    }
    ZDLogInfo("[{}] wrote play power: {}", identity(), value);
    return true;
}

// Speed travels as 16 bits, so the value has to lie in 0...65535.
bool HWCardHardwareService::setPlaySpeed(std::int32_t value) {
    if (!isConnected()) return false;
    if (!writeHardware(kPlaySpeedAddress, HWHardware::dataWithUInt16(static_cast<std::uint16_t>(value & 0xFFFF))))
        return false;
    {
        std::lock_guard guard(lock());
        playSpeed_ = value;
    }
    ZDLogInfo("[{}] wrote play speed: {}", identity(), value);
    return true;
}

// Follows the same pattern and the same 16-bit range as the speed.
bool HWCardHardwareService::setPlayDelay(std::int32_t value) {
    if (!isConnected()) return false;
    if (!writeHardware(kPlayDelayAddress, HWHardware::dataWithUInt16(static_cast<std::uint16_t>(value & 0xFFFF))))
        return false;
    {
        std::lock_guard guard(lock());
        playDelay_ = value;
    }
    ZDLogInfo("[{}] wrote play delay: {}", identity(), value);
    return true;
}

bool HWCardHardwareService::setBankCardsEnabled(bool enabled) {
    if (!isConnected()) return false;
    auto texts = bankCardsModeTexts();
    const std::string& text = enabled ? texts.enabling : texts.disabling;
    // Both texts are checked although one is written. If they were equal, the card's answer after
    // disabling would match the enabling text and be read as enabled.
    if (!isValidBankCardsModeText(texts.enabling) || !isValidBankCardsModeText(texts.disabling) ||
        texts.enabling == texts.disabling) {
        ZDLogError("[{}] bank cards mode texts are not configured, nothing written", identity());
        return false;
    }
    if (!writeHardware(kBankCardsAddress, NSData(text.begin(), text.end()))) return false;
    {
        std::lock_guard guard(lock());
        bankCardsEnabled_ = enabled;
    }
    ZDLogInfo("[{}] wrote banck checking value: {}", identity(), enabled ? 1 : 0);
    return true;
}

// MARK: - Properties

std::int32_t HWCardHardwareService::playPower() const {
    // The getters lock because values arrive from the card on other threads than the callers'.
    std::lock_guard guard(lock());
    return playPower_;
}
std::int32_t HWCardHardwareService::playSpeed() const {
    std::lock_guard guard(lock());
    return playSpeed_;
}
std::int32_t HWCardHardwareService::playDelay() const {
    std::lock_guard guard(lock());
    return playDelay_;
}
bool HWCardHardwareService::bankCardsEnabled() const {
    std::lock_guard guard(lock());
    return bankCardsEnabled_;
}
std::int32_t HWCardHardwareService::batteryLevel() const {
    std::lock_guard guard(lock());
    return batteryLevel_;
}
// Returns a copy. It is empty until the card has sent its firmware text, which is the case
// writeCardStripe tests for.
std::string HWCardHardwareService::firmware() const {
    std::lock_guard guard(lock());
    return firmware_;
}
std::string HWCardHardwareService::cookie() const {
    std::lock_guard guard(lock());
    return cookie_;
}
float HWCardHardwareService::batteryVoltage() const {
    std::lock_guard guard(lock());
    return batteryVoltage_;
}
// Returns the whole buffer with its zero padding; cardNumber() trims it to the text.
NSData HWCardHardwareService::cardData() const {
    std::lock_guard guard(lock());
    return cardData_;
}
// The returned pointer keeps the service alive for the caller even if a later discovery replaces
// the field.
std::shared_ptr<CBService> HWCardHardwareService::hardwareService() const {
    std::lock_guard guard(lock());
    return hardwareService_;
}
std::shared_ptr<CBService> HWCardHardwareService::batteryService() const {
    std::lock_guard guard(lock());
    return batteryService_;
}
