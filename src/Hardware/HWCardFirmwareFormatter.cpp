#include "Hardware/HWCardFirmwareFormatter.h"

#include <cstdint>
#include <vector>

namespace {

// Days from 1970-01-01 to the proleptic Gregorian date (y, m, d) with m in 1...12.
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

HWCardFirmwareFormatter::HWCardFirmwareFormatter(std::string_view firmware) {
    // Runs of digits; anything else separates them, so no run is ever negative. A run too long for a date
    // saturates instead of overflowing.
    constexpr std::int64_t kLimit = 1000000000;
    std::vector<std::int64_t> runs;
    bool inRun = false;
    for (char c : firmware) {
        if (c >= '0' && c <= '9') {
            if (!inRun) runs.push_back(0);
            inRun = true;
            auto& v = runs.back();
            v = v * 10 + (c - '0');
            if (v > kLimit) v = kLimit;
        } else {
            inRun = false;
        }
    }
    // Unset components take the calendar's defaults: year 1, January, the first.
    std::int64_t year = runs.size() > 0 ? runs[0] : 1;
    std::int64_t month = runs.size() > 1 ? runs[1] : 1;
    std::int64_t day = runs.size() > 2 ? runs[2] : 1;
    // Out-of-range months and days roll over as calendar arithmetic does.
    year += floorDiv(month - 1, 12);
    month = month - 1 - floorDiv(month - 1, 12) * 12 + 1;
    std::int64_t days = daysFromCivil(year, month, 1) + (day - 1);
    timestamp_ = NSDate::dateWithTimeIntervalSince1970(static_cast<double>(days) * 86400.0);
}

bool HWCardFirmwareFormatter::verificationSupported() const {
    return timestamp_ && timestamp_->timeIntervalSince1970() >= kVerificationSince1970;
}

bool HWCardFirmwareFormatter::batteryVoltageSupported() const {
    return timestamp_ && timestamp_->timeIntervalSince1970() >= kBatteryVoltageSince1970;
}
