#pragma once
// HWCardFirmwareFormatter: the hardware card's firmware text read as a date (year, month, day: the first
// three runs of digits, at midnight GMT), and the protocol capabilities of a firmware of that date.
#include <optional>
#include <string_view>

#include "foundation/NSDate.h"

class HWCardFirmwareFormatter {
public:
    HWCardFirmwareFormatter() : HWCardFirmwareFormatter(std::string_view{}) {}
    explicit HWCardFirmwareFormatter(std::string_view firmware);

    const std::optional<NSDate>& timestamp() const { return timestamp_; }
    void setTimestamp(std::optional<NSDate> timestamp) { timestamp_ = timestamp; }

    // From 27 February 2016: the card verifies a stripe before its commit.
    bool verificationSupported() const;
    // From 23 March 2016: the card reports its battery voltage.
    bool batteryVoltageSupported() const;

    static constexpr double kVerificationSince1970 = 1456531200.0;
    static constexpr double kBatteryVoltageSince1970 = 1458691200.0;

private:
    std::optional<NSDate> timestamp_;
};
