#pragma once
// The calendar day of a moment, for the day counters: 00:00:00 GMT on the date the moment has in the
// device's current time zone (not local midnight). Two moments give equal days exactly when they fall on
// the same local date. The time zone is read afresh on every call (the TZ environment variable).
#include "foundation/NSDate.h"

NSDate day(NSDate date);
