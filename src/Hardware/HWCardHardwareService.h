#pragma once
// HWCardHardwareService: the GATT protocol of the hardware card (the KX card) for one connected peripheral.
// The card's primary service 0xFF01 holds the firmware and cookie texts, the 80-byte card-data area in four
// 20-byte characteristics, the play settings, the commit, verification and bank-cards mode characteristics
// and the battery voltage; the standard battery service 0x180F is used when present.
//
// Every operation that talks to the card blocks its caller until the card answers and reports whether it
// succeeded; callers use a background queue of their own.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Hardware/HWHardwareService.h"
#include "bluetooth/CBService.h"

// The two fixed 10-character dates (DD.MM.YYYY) that switch the card's bank-cards mode on and off.
struct HWBankCardsModeTexts {
    std::string enabling;
    std::string disabling;
};

// How writing a card's stripe ended.
enum class HWCardWriteResult {
    Written,          // written, verified when the firmware can, and committed
    Failed,           // a step failed or timed out; nothing was committed
    RefusedBankCard,  // the card found a bank card's data ("BCERROR") and nothing was committed
};

class HWCardHardwareService : public HWHardwareService {
public:
    // Addresses of the card's protocol.
    enum : std::int32_t {
        kHardwareServiceAddress = 0xFF01,
        kBatteryServiceAddress = 0x180F,
        kFirmwareAddress = 0xFF19,
        kCardDataAddress = 0xFF20,  // 0xFF20 to 0xFF23
        kPlayPowerAddress = 0xFF24,
        kPlaySpeedAddress = 0xFF25,
        kPlayDelayAddress = 0xFF26,
        kCommitAddress = 0xFF27,
        kCookieAddress = 0xFF2B,
        kBankCardsAddress = 0xFF2D,
        kVerificationAddress = 0xFF2E,
        kBatteryVoltageAddress = 0xFF30,
        kBatteryLevelAddress = 0x2A19,
    };
    static constexpr std::size_t kCardDataLength = 80;
    static constexpr std::size_t kCardDataPieceLength = 20;
    static constexpr std::uint8_t kCommitCommand = 0xDA;
    static constexpr std::uint8_t kVerificationFlag = 0x01;
    static constexpr std::string_view kBankCardErrorCookie = "BCERROR";

    // The one UUID a peripheral must offer: 0xFF01.
    static std::vector<CBUUID> serviceUUIDs();

    // The bank-cards mode texts come from configuration: by default the Info dictionary's
    // "HWBankCardsEnablingText" and "HWBankCardsDisablingText"; a provider replaces that source.
    static HWBankCardsModeTexts bankCardsModeTexts();
    static void setBankCardsModeTextsProvider(std::function<HWBankCardsModeTexts()> provider);
    static bool isValidBankCardsModeText(std::string_view text);

    HWCardHardwareService() = default;
    void initWithPeripheral(const std::shared_ptr<CBPeripheral>& peripheral) override;

    // Discovery: start only from HWServiceStateConnected; restart in any state; stop detaches from the
    // peripheral and ends every pending call with a failure.
    void start() override;
    void restart() override;
    void stop() override;

    // Blocking read of, or wait for, the characteristic registered under one of the key paths "firmware",
    // "cookie", "batteryVoltage", "playPower", "playSpeed", "playDelay" and "batteryLevel"; the property of
    // that name holds the value afterwards. False at once for another key path or when not connected.
    bool readValueForKeyPath(std::string_view keyPath);
    bool waitForValueForKeyPath(std::string_view keyPath);

    // The stored stripe text: the card data without trailing zero bytes, as UTF-8.
    std::string cardNumber() const;
    // Writes the stripe text and its zero byte to the card-data area in 20-byte pieces. A text over 79 bytes
    // is refused; the first piece that fails ends the write, and the local copy changes only on success.
    bool setCardNumber(const std::string& text);
    bool commit();
    bool verifyData();
    // Writes a stripe in the card's order: the text, then (with firmware that verifies) the verification
    // flag and a read of the cookie, then the commit unless the card refused a bank card. The local copy
    // (cardData, cardNumber) takes the text only when the write ends as written.
    HWCardWriteResult writeCardStripe(const std::string& text);

    std::int32_t playPower() const;
    std::int32_t playSpeed() const;
    std::int32_t playDelay() const;
    bool setPlayPower(std::int32_t value);
    bool setPlaySpeed(std::int32_t value);
    bool setPlayDelay(std::int32_t value);
    bool bankCardsEnabled() const;
    bool setBankCardsEnabled(bool enabled);

    // Observable (key paths of the same names): told each time the card sends a value.
    std::int32_t batteryLevel() const;
    std::string firmware() const;
    std::string cookie() const;
    float batteryVoltage() const;

    NSData cardData() const;
    std::shared_ptr<CBService> hardwareService() const;
    std::shared_ptr<CBService> batteryService() const;
    std::shared_ptr<CBCharacteristic> characteristicForKeyPath(std::string_view keyPath) const;

    // Platform callbacks.
    void peripheralDidDiscoverServices(const std::shared_ptr<CBPeripheral>& peripheral,
                                       const std::optional<NSError>& error) override;
    void peripheralDidDiscoverCharacteristicsForService(const std::shared_ptr<CBPeripheral>& peripheral,
                                                        const std::shared_ptr<CBService>& service,
                                                        const std::optional<NSError>& error) override;
    void peripheralDidUpdateValueForCharacteristic(const std::shared_ptr<CBPeripheral>& peripheral,
                                                   const std::shared_ptr<CBCharacteristic>& characteristic,
                                                   const std::optional<NSError>& error) override;

private:
    void startOrRestart();
    void servicesDiscovered(const std::vector<std::shared_ptr<CBService>>& services);
    bool isConnected() const;
    std::shared_ptr<CBCharacteristic> hardwareCharacteristic(std::int32_t address) const;
    // A blocking write with response to a characteristic of the card's service; false at once when the
    // characteristic is not discovered.
    bool writeHardware(std::int32_t address, const NSData& value);
    // The text and its zero byte to the card-data characteristics, piece by piece; the local copy stays.
    bool writeCardData(const std::string& text);
    void keepCardNumber(const std::string& text);
    void cardDataReceived(std::size_t piece, const NSData& value);

    std::shared_ptr<CBService> hardwareService_;
    std::shared_ptr<CBService> batteryService_;
    std::set<std::shared_ptr<CBService>> discoveringServices_;
    std::map<std::string, std::shared_ptr<CBCharacteristic>, std::less<>> characteristicKeyPaths_;
    std::int32_t batteryLevel_ = 0;
    std::string firmware_;
    std::string cookie_;
    float batteryVoltage_ = 0.0f;
    NSData cardData_ = NSData(kCardDataLength, 0);
    std::int32_t playPower_ = 0;
    std::int32_t playSpeed_ = 0;
    std::int32_t playDelay_ = 0;
    bool bankCardsEnabled_ = false;
};
