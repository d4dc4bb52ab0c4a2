#pragma once
// CTTelephonyNetworkInfo: the phone's mobile network, here only the carrier of the SIM. This machine has no
// SIM: the carrier's ISO country code is a setting of the stand-in (ZENDAROX_CARRIER_COUNTRY, or what a test
// sets); without one there is no carrier.
#include <memory>
#include <optional>
#include <string>

#include "foundation/NSObject.h"

class CTCarrier : public NSObject {
public:
    explicit CTCarrier(std::optional<std::string> isoCountryCode) : isoCountryCode_(std::move(isoCountryCode)) {}
    // Lower case, as the platform gives it; none when the carrier reports no country.
    const std::optional<std::string>& isoCountryCode() const { return isoCountryCode_; }

private:
    std::optional<std::string> isoCountryCode_;
};

class CTTelephonyNetworkInfo : public NSObject {
public:
    // The SIM's carrier, read when asked; null without a SIM.
    std::shared_ptr<CTCarrier> subscriberCellularProvider() const;

    // What the stand-in reports: nullopt for no SIM, "" for a carrier without a country. Replaces the
    // environment's setting for the rest of the process.
    static void setSimulatedCarrierCountry(std::optional<std::string> isoCountryCode);
    // Back to the environment's setting.
    static void resetSimulatedCarrier();
};
