#pragma once
// CLRegion: an area a location manager monitors, known by its identifier; the manager reports entering and
// leaving it as the flags ask.
#include <string>

#include "foundation/NSObject.h"

enum class CLRegionState { Unknown = 0, Inside = 1, Outside = 2 };

class CLRegion : public NSObject {
public:
    explicit CLRegion(std::string identifier) : identifier_(std::move(identifier)) {}

    const std::string& identifier() const { return identifier_; }
    bool notifyOnEntry() const { return notifyOnEntry_; }
    void setNotifyOnEntry(bool notify) { notifyOnEntry_ = notify; }
    bool notifyOnExit() const { return notifyOnExit_; }
    void setNotifyOnExit(bool notify) { notifyOnExit_ = notify; }

private:
    std::string identifier_;
    bool notifyOnEntry_ = true;
    bool notifyOnExit_ = true;
};
