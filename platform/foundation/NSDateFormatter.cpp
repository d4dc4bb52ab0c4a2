/*
 * Builds an ICU formatter anew for each call from the stored pattern, locale and zone, so changed
 * settings apply to the next string.
 */
#include "foundation/NSDateFormatter.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

#include "foundation/NSLocale.h"

NSDateFormatter::NSDateFormatter() : locale_(NSLocale::currentLocale()) {}

std::string NSDateFormatter::stringFromDate(const NSDate& date) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale(locale_ ? locale_->localeIdentifier().c_str() : "en_US");
    icu::SimpleDateFormat formatter(icu::UnicodeString::fromUTF8(format_), locale, status);
    if (U_FAILURE(status)) return "";
    if (timeZone_) {
        // The formatter takes ownership of the zone, so it is not deleted here.
        formatter.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*timeZone_)));
    }
    icu::UnicodeString text;
    // UDate counts milliseconds since 1970, hence the factor 1000.
    formatter.format(static_cast<UDate>(date.timeIntervalSince1970() * 1000.0), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}
