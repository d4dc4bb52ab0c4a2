#pragma once
// NSDateFormatter: dates as text by a pattern ("dd.MM.yyyy HH:mm") in a locale and a time zone (by default
// the device's locale and the process's time zone), through ICU.
#include <memory>
#include <optional>
#include <string>

#include "foundation/NSDate.h"
#include "foundation/NSObject.h"

class NSLocale;

class NSDateFormatter : public NSObject {
public:
    NSDateFormatter();

    std::shared_ptr<NSLocale> locale() const { return locale_; }
    void setLocale(std::shared_ptr<NSLocale> locale) { locale_ = std::move(locale); }
    // An Olson name ("Europe/Moscow"); none: the process's time zone.
    const std::optional<std::string>& timeZoneName() const { return timeZone_; }
    void setTimeZoneName(std::optional<std::string> name) { timeZone_ = std::move(name); }
    const std::string& dateFormat() const { return format_; }
    void setDateFormat(std::string format) { format_ = std::move(format); }

    // "" when the pattern cannot be used.
    std::string stringFromDate(const NSDate& date) const;

private:
    std::shared_ptr<NSLocale> locale_;
    std::optional<std::string> timeZone_;
    std::string format_;
};
