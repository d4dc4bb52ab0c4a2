#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "dispatch/DispatchQueue.h"
#include "dispatch/DispatchSemaphore.h"
#include "dispatch/NSThread.h"
#include "testing/TestSupport.h"
#include "util/Execution.h"
#include "util/NSDate+Day.h"

namespace {

using namespace std::chrono_literals;

TEST(Execution, BackgroundBlocksRunConcurrentlyOnQueuesOfTheirOwn) {
    std::mutex mutex;
    std::vector<std::string> finished;
    std::atomic<bool> sawMain{false};
    auto note = [&](const std::string& name) {
        if (NSThread::isMainThread()) sawMain = true;
        auto queue = DispatchQueue::current();
        EXPECT_TRUE(queue && queue->label() == "com.zendarox.block");
        std::lock_guard lock(mutex);
        finished.push_back(name);
    };
    // The first block waits for the second: run one after the other, it would wait in vain.
    DispatchSemaphore secondRan, ended;
    std::atomic<bool> firstSawSecond{false};
    performInBackground([&] {
        firstSawSecond = secondRan.wait(60);
        note("first");
        ended.signal();
    });
    performInBackground([&] {
        note("second");
        secondRan.signal();
        ended.signal();
    });
    ASSERT_TRUE(ended.wait(120));
    ASSERT_TRUE(ended.wait(120));
    EXPECT_TRUE(firstSawSecond);
    std::lock_guard lock(mutex);
    // Queued second, finished first: it did not wait for the first block.
    EXPECT_EQ(finished, (std::vector<std::string>{"second", "first"}));
    EXPECT_FALSE(sawMain);
}

TEST(Execution, MainBlocksRunLaterInOrder) {
    std::vector<int> order;
    performInMain([&] { order.push_back(1); });
    performInMain([&] { order.push_back(2); });
    std::thread([&] { performInMain([&] { order.push_back(3); }); }).join();
    // Called on the main thread, the blocks have not run yet.
    EXPECT_TRUE(order.empty());
    zdtest::drainMain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Execution, DelayedBlocksWaitForTheirDeadline) {
    auto clock = zdtest::installManualClock();
    bool ranOnMain = false, ranNow = false;
    performWithDelay(0, [&] { ranNow = true; });
    EXPECT_FALSE(ranNow);  // never inside the call
    zdtest::advanceClock(*clock, 0.001);
    EXPECT_TRUE(ranNow);

    performWithDelay(0.5, [&] { ranOnMain = NSThread::isMainThread(); });
    zdtest::advanceClock(*clock, 0.49);
    EXPECT_FALSE(ranOnMain);
    zdtest::advanceClock(*clock, 0.02);
    EXPECT_TRUE(ranOnMain);

    // On a queue of the caller's choice.
    auto queue = DispatchQueue::serial("delayed");
    std::atomic<bool> ranOnQueue{false};
    DispatchSemaphore ran;
    performWithDelay(2, queue, [&] {
        ranOnQueue = queue->isCurrent();
        ran.signal();
    });
    zdtest::advanceClock(*clock, 1.9);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ranOnQueue);
    zdtest::advanceClock(*clock, 0.2);
    ASSERT_TRUE(ran.wait(60));
    EXPECT_TRUE(ranOnQueue);
}

// Local times are given as calendar fields in the zone under test.
double localMoment(int year, int month, int dayOfMonth, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = dayOfMonth;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return static_cast<double>(std::mktime(&t));
}

double gmtMidnight(int year, int month, int dayOfMonth) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = dayOfMonth;
    return static_cast<double>(timegm(&t));
}

void setZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

NSDate dayOf(double since1970) { return day(NSDate::dateWithTimeIntervalSince1970(since1970)); }

TEST(Day, IsTheLocalDateAtMidnightGMT) {
    // East of GMT without daylight-saving time.
    setZone("Europe/Moscow");
    EXPECT_EQ(dayOf(localMoment(2025, 3, 5, 1, 30, 0)).timeIntervalSince1970(), gmtMidnight(2025, 3, 5));
    EXPECT_EQ(dayOf(localMoment(2025, 3, 5, 23, 30, 0)).timeIntervalSince1970(), gmtMidnight(2025, 3, 5));
    EXPECT_EQ(dayOf(localMoment(2025, 3, 5, 0, 0, 0)), dayOf(localMoment(2025, 3, 5, 23, 59, 59)));

    // West of GMT: 21:00 on 5 March local is 02:00 on 6 March GMT, and still 5 March.
    setZone("America/New_York");
    EXPECT_EQ(dayOf(localMoment(2025, 3, 5, 21, 0, 0)).timeIntervalSince1970(), gmtMidnight(2025, 3, 5));
    // Not idempotent there: 5 March 00:00 GMT is 4 March 19:00 local.
    EXPECT_EQ(day(NSDate::dateWithTimeIntervalSince1970(gmtMidnight(2025, 3, 5))).timeIntervalSince1970(),
              gmtMidnight(2025, 3, 4));
}

TEST(Day, ConsecutiveDatesAreOneDayApartAcrossDaylightSavingChanges) {
    struct Change {
        const char* zone;
        int year, month, dayOfMonth;  // the local date on which the clocks change
    };
    const Change changes[] = {
        {"America/New_York", 2025, 3, 9},   // spring forward: a 23-hour day
        {"America/New_York", 2025, 11, 2},  // fall back: a 25-hour day
        {"Europe/Berlin", 2025, 3, 30},
        {"Europe/Berlin", 2025, 10, 26},
        {"Australia/Sydney", 2025, 4, 6},
    };
    for (const auto& c : changes) {
        setZone(c.zone);
        for (int d = c.dayOfMonth - 1; d <= c.dayOfMonth; ++d) {
            NSDate late = dayOf(localMoment(c.year, c.month, d, 23, 59, 59));
            NSDate early = dayOf(localMoment(c.year, c.month, d + 1, 0, 0, 0));
            EXPECT_EQ(early.timeIntervalSinceDate(late), 86400.0) << c.zone << " " << c.month << "/" << d;
            EXPECT_EQ(late, dayOf(localMoment(c.year, c.month, d, 0, 0, 0))) << c.zone;
        }
    }
}

TEST(Day, FollowsAChangeOfTheDevicesTimeZone) {
    double moment = gmtMidnight(2025, 3, 5) + 2 * 3600;  // 02:00 GMT on 5 March
    setZone("Europe/Moscow");
    EXPECT_EQ(dayOf(moment).timeIntervalSince1970(), gmtMidnight(2025, 3, 5));
    setZone("America/New_York");
    EXPECT_EQ(dayOf(moment).timeIntervalSince1970(), gmtMidnight(2025, 3, 4));
    setZone("UTC");
    EXPECT_EQ(dayOf(moment).timeIntervalSince1970(), gmtMidnight(2025, 3, 5));
}

}  // namespace
