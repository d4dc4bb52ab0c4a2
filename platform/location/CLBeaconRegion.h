#pragma once
// CLBeaconRegion: the beacons of one proximity UUID, optionally narrowed to one major and then one minor.
#include <cstdint>
#include <optional>

#include "foundation/NSUUID.h"
#include "location/CLRegion.h"

using CLBeaconMajorValue = std::uint16_t;
using CLBeaconMinorValue = std::uint16_t;

class CLBeaconRegion : public CLRegion {
public:
    CLBeaconRegion(NSUUID proximityUUID, std::string identifier)
        : CLRegion(std::move(identifier)), proximityUUID_(proximityUUID) {}
    CLBeaconRegion(NSUUID proximityUUID, CLBeaconMajorValue major, std::string identifier)
        : CLRegion(std::move(identifier)), proximityUUID_(proximityUUID), major_(major) {}
    CLBeaconRegion(NSUUID proximityUUID, CLBeaconMajorValue major, CLBeaconMinorValue minor, std::string identifier)
        : CLRegion(std::move(identifier)), proximityUUID_(proximityUUID), major_(major), minor_(minor) {}

    const NSUUID& proximityUUID() const { return proximityUUID_; }
    std::optional<CLBeaconMajorValue> major() const { return major_; }
    std::optional<CLBeaconMinorValue> minor() const { return minor_; }
    // Whether the system also reports the region's state when the user switches the display on.
    bool notifyEntryStateOnDisplay() const { return notifyEntryStateOnDisplay_; }
    void setNotifyEntryStateOnDisplay(bool notify) { notifyEntryStateOnDisplay_ = notify; }

    // Whether a beacon with these numbers belongs to the region.
    bool matches(const NSUUID& uuid, CLBeaconMajorValue major, CLBeaconMinorValue minor) const {
        return uuid == proximityUUID_ && (!major_ || *major_ == major) && (!minor_ || *minor_ == minor);
    }

private:
    NSUUID proximityUUID_;
    std::optional<CLBeaconMajorValue> major_;
    std::optional<CLBeaconMinorValue> minor_;
    bool notifyEntryStateOnDisplay_ = false;
};
