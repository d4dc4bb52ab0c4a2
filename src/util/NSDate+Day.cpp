#include "util/NSDate+Day.h"

#include <cmath>
#include <ctime>

NSDate day(NSDate date) {
    double seconds = date.timeIntervalSince1970();
    if (!std::isfinite(seconds)) return date;
    // Re-read the time zone: localtime_r alone may keep using the one it saw first.
    tzset();
    std::time_t t = static_cast<std::time_t>(std::floor(seconds));
    std::tm local{};
    if (!localtime_r(&t, &local)) return date;
    std::tm midnight{};
    midnight.tm_year = local.tm_year;
    midnight.tm_mon = local.tm_mon;
    midnight.tm_mday = local.tm_mday;
    std::time_t gmt = timegm(&midnight);
    return NSDate::dateWithTimeIntervalSince1970(static_cast<double>(gmt));
}
