#pragma once
// CLBeacon: one beacon heard while ranging: its numbers, how near it seems and how strong it is heard.
#include <cstdint>

#include "foundation/NSObject.h"
#include "foundation/NSUUID.h"

enum class CLProximity { Unknown = 0, Immediate = 1, Near = 2, Far = 3 };

class CLBeacon : public NSObject {
public:
    CLBeacon(NSUUID proximityUUID, std::uint16_t major, std::uint16_t minor, CLProximity proximity = CLProximity::Near,
             double accuracy = 1.0, long rssi = -60)
        : proximityUUID_(proximityUUID), major_(major), minor_(minor), proximity_(proximity), accuracy_(accuracy), rssi_(rssi) {}

    const NSUUID& proximityUUID() const { return proximityUUID_; }
    std::uint16_t major() const { return major_; }
    std::uint16_t minor() const { return minor_; }
    CLProximity proximity() const { return proximity_; }
    // Metres, negative when unknown.
    double accuracy() const { return accuracy_; }
    long rssi() const { return rssi_; }

private:
    NSUUID proximityUUID_;
    std::uint16_t major_;
    std::uint16_t minor_;
    CLProximity proximity_;
    double accuracy_;
    long rssi_;
};
