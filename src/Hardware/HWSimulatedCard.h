#pragma once
// HWSimulatedCard: a hardware card simulated on the Bluetooth stand-in, for tests and for running the
// application without the device. It advertises a card identifier as its name, offers the card's primary
// service (and the battery service unless told not to), keeps a staged and a committed card-data area,
// answers reads, writes and notifications, verifies staged data for bank cards the way the firmware does,
// and has switches for the faults a real card shows.
//
// Device side: a write to the first card-data piece starts a new staged stripe; the verification flag
// checks the staged stripe (cookie "BCERROR" for a bank card's track data unless bank-cards mode is on,
// "OK" otherwise); the commit command makes the staged area the committed one, unless its verification
// failed, and notifies the four card-data characteristics.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bluetooth/CBSimulatedPeripheral.h"
#include "foundation/NSObject.h"
#include "foundation/NSUUID.h"

class HWSimulatedCard : public NSObject {
public:
    struct Configuration {
        // The advertised name; by default a valid identifier of the application's partner.
        std::optional<std::string> name;
        // From 2016-02-27 the card verifies, from 2016-03-23 it reports its battery voltage.
        std::string firmware = "2016.03.23";
        bool batteryService = true;
        std::int32_t batteryLevel = 100;
        float batteryVoltage = 3.0f;
        NSUUID identifier;
    };

    // How the card drops the link instead of answering.
    enum class Disconnection {
        ConnectionFailed,  // with the platform's error code 10
        OtherError,        // with a connection time-out (code 6)
        NoError,           // a clean disconnection
    };

    static std::shared_ptr<HWSimulatedCard> create(Configuration configuration);
    static std::shared_ptr<HWSimulatedCard> create() { return create(Configuration{}); }
    // A valid identifier text with its check digits: partner (2 characters), bunch (3 digits, as stored by
    // the identifier), count digit, six card digits.
    static std::string identifierName(const std::string& partner, const std::string& bunchNumber, int count,
                                      const std::string& cardDigits);

    explicit HWSimulatedCard(Configuration configuration);

    const std::shared_ptr<CBSimulatedPeripheral>& peripheral() const { return peripheral_; }
    void putOnAir();
    void takeOffAir();

    // What the card holds.
    NSData stagedArea() const;
    NSData committedArea() const;
    std::string committedStripe() const;
    std::string cookie() const;
    std::string bankCardsModeText() const;
    int commitCount() const;
    std::int32_t playPower() const;
    std::int32_t playSpeed() const;
    std::int32_t playDelay() const;
    void setBatteryLevel(std::int32_t level);  // notified when switched on
    void setCookie(const std::string& cookie);

    // Faults.
    void setRefusedPiece(std::optional<int> piece);               // the write of that card-data piece fails
    void setSilent(bool silent);                                  // no request is answered
    void setSilentCharacteristic(std::optional<std::uint16_t> address);  // requests to it are not answered
    // The next request to the characteristic (any, when none is given) drops the link instead of an answer.
    void setDisconnectOnRequest(std::optional<std::uint16_t> address, Disconnection how);
    void clearDisconnectOnRequest();
    void setWrongLengthValues(bool wrong);                        // values of the wrong length are sent

private:
    using Reply = CBSimulatedPeripheral::Reply;
    std::optional<Reply> fault(std::uint16_t address);
    Reply read(std::uint16_t address);
    Reply write(std::uint16_t address, const NSData& value);
    NSData piece(const NSData& area, int index) const;
    bool firmwareVerifies() const;
    static bool looksLikeBankCard(const std::string& stripe);

    Configuration configuration_;
    std::shared_ptr<CBSimulatedPeripheral> peripheral_;
    mutable std::mutex mutex_;
    NSData staged_;
    NSData committed_;
    std::string cookie_;
    std::string bankCardsMode_;
    bool verificationFailed_ = false;
    int commits_ = 0;
    std::int32_t playPower_ = 0, playSpeed_ = 0, playDelay_ = 0;
    std::int32_t batteryLevel_;
    std::optional<int> refusedPiece_;
    bool silent_ = false;
    std::optional<std::uint16_t> silentCharacteristic_;
    bool disconnectArmed_ = false;
    std::optional<std::uint16_t> disconnectAddress_;
    Disconnection disconnection_ = Disconnection::NoError;
    bool wrongLengths_ = false;
};
