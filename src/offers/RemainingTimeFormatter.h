#pragma once
// The countdown text of an offer: the time left written out in full words of one unit (years, months,
// days, hours or minutes), the largest unit that is not zero, in the given locale ("2 days", "5 hours").
// The rest below that unit is dropped. A negative interval (an offer that has ended) gives the same text
// with a minus sign; less than a minute gives "0 minutes". Nothing when ICU cannot format.
#include <optional>
#include <string>

#include "foundation/NSDate.h"
#include "foundation/NSLocale.h"

std::optional<std::string> remainingTimeText(double interval, const NSLocale& locale, const NSDate& from = NSDate::now());
