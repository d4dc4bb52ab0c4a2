/*
 * Measures the span between two instants with an ICU calendar, trying units from the largest down,
 * and hands the first non-zero count to ICU's measure formatter for the wording and the plural.
 * One status variable runs through the ICU calls; they do nothing once it holds a failure, so an
 * error is still there at the next test and ends in an empty result.
 */
#include "offers/RemainingTimeFormatter.h"

#include <unicode/calendar.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>


std::optional<std::string> remainingTimeText(double interval, const NSLocale& in, const NSDate& from) {
    // NaN and infinity have no end instant, and the calendar arithmetic below relies on a finite
    // one.
    if (!std::isfinite(interval)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale(in.localeIdentifier().c_str());
    // The calendar uses the default time zone, so noon to noon across a clock change is one day,
    // though it lasts 23 or 25 hours.
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(locale, status));
    if (U_FAILURE(status)) return std::nullopt;

    // Calendar differences, so that months and years have their real lengths from now on.
    const double startMs = (from.timeIntervalSinceReferenceDate() + NSDate::kSince1970) * 1000.0;
    // Fractions of a second are cut towards zero: 59.9 becomes 59 and -0.5 becomes 0.
    const double endMs = startMs + std::trunc(interval) * 1000.0;
    calendar->setTime(startMs, status);
    struct Unit {
        UCalendarDateFields field;
        icu::MeasureUnit* (*make)(UErrorCode&);
    };
    // The order matters: the loop takes the first non-zero unit, and the fallback units[4] must
    // stay the minutes.
    const Unit units[] = {
        {UCAL_YEAR, icu::MeasureUnit::createYear},    {UCAL_MONTH, icu::MeasureUnit::createMonth},
        {UCAL_DATE, icu::MeasureUnit::createDay},     {UCAL_HOUR_OF_DAY, icu::MeasureUnit::createHour},
        {UCAL_MINUTE, icu::MeasureUnit::createMinute},
    };
    int32_t amount = 0;
    const Unit* chosen = &units[4];
    for (const auto& unit : units) {
        // fieldDifference moves the calendar by the whole units it counts; the next unit counts the rest.
        const int32_t difference = calendar->fieldDifference(endMs, unit.field, status);
        if (U_FAILURE(status)) return std::nullopt;
        // For 90000 seconds (25 hours) with no clock change, years and months give 0 and days give
        // 1, so the loop ends before the hours.
        if (difference != 0) {
            amount = difference;
            chosen = &unit;
            break;
        }
    }
    icu::MeasureUnit* measureUnit = chosen->make(status);
    if (U_FAILURE(status) || !measureUnit) return std::nullopt;
    icu::Measure measure(icu::Formattable(amount), measureUnit, status);  // takes the unit
    if (U_FAILURE(status)) return std::nullopt;
    icu::MeasureFormat format(locale, UMEASFMT_WIDTH_WIDE, status);
    if (U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString text;
    icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
    format.formatMeasures(&measure, 1, text, position, status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string result;
    text.toUTF8String(result);
    return result;
}
