/*
 * Holds one double counted from the 2001 reference date; the 1970 conversions shift it by
 * kSince1970, so dateWithTimeIntervalSince1970(978307200) gives the same date as NSDate(). Values
 * are immutable: adding an interval returns a new date.
 */
#pragma once
// NSDate: a point in time as seconds since 2001-01-01 00:00:00 UTC, the form the store keeps.
#include <compare>
#include <cstdint>

class NSDate {
public:
    static constexpr double kSince1970 = 978307200.0;  // seconds between 1970-01-01 and 2001-01-01

    constexpr NSDate() = default;
    constexpr explicit NSDate(double secondsSinceReferenceDate) : t_(secondsSinceReferenceDate) {}

    static NSDate now();  // from the installed Clock
    static constexpr NSDate dateWithTimeIntervalSinceReferenceDate(double s) { return NSDate(s); }
    static constexpr NSDate dateWithTimeIntervalSince1970(double s) { return NSDate(s - kSince1970); }
    static constexpr NSDate distantPast() { return NSDate(-63113904000.0); }
    static constexpr NSDate distantFuture() { return NSDate(63113904000.0); }

    constexpr double timeIntervalSinceReferenceDate() const { return t_; }
    constexpr double timeIntervalSince1970() const { return t_ + kSince1970; }
    // Positive when this date is the later one.
    constexpr double timeIntervalSinceDate(NSDate other) const { return t_ - other.t_; }
    double timeIntervalSinceNow() const;
    constexpr NSDate dateByAddingTimeInterval(double s) const { return NSDate(t_ + s); }

    // Compares the doubles, so the ordering is partial: a NaN date is neither before, after nor
    // equal to another.
    constexpr auto operator<=>(const NSDate&) const = default;

private:
    double t_ = 0;
};
