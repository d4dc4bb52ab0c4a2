// A sender's quota of writes without an account fills up again at an even pace over its window: a sender past
// it waits as long as the quota takes to have room for the write, in writes and in bytes, and each sender it is
// charged to must have that room. Times are given, not read from a clock.
#include <gtest/gtest.h>

#include <chrono>

#include "WriteQuota.h"

namespace zdtest {
namespace {

using backend::WriteQuota;
using std::chrono::seconds;

TEST(WriteQuotaTest, ASpentQuotaFillsUpAgainOverItsWindow) {
    WriteQuota quota(WriteQuota::Limits{10, 1000, 100});
    const auto start = WriteQuota::Clock::time_point{} + seconds(1000);
    struct Step {
        const char* what;
        double at;        // seconds after the start
        std::uint64_t bytes;
        double wait;      // what the charge answers: 0 when counted
    } steps[] = {
        {"within both", 0, 100, 0},
        {"the rest of the bytes", 0, 900, 0},
        {"no byte left: a tenth of the window for 100", 0, 100, 10},
        {"a write that the whole quota cannot hold waits a window", 0, 1001, 100},
        {"the bytes back", 10, 100, 0},
        {"no write needs more than the count allows", 10, 0, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const auto now = start + std::chrono::duration_cast<WriteQuota::Clock::duration>(std::chrono::duration<double>(s.at));
        EXPECT_NEAR(quota.charge({"address a"}, s.bytes, now), s.wait, 1e-6);
    }
    // Seven writes more spend the count: eleven in the first tenth of the window, ten and the one that came back.
    const auto later = start + seconds(10);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(quota.charge({"address a"}, 0, later), 0) << i;
    EXPECT_NEAR(quota.charge({"address a"}, 0, later), 10, 1e-6);
    EXPECT_NEAR(quota.wait("address a", later), 10, 1e-6);
    // Another sender has its own quota; a write charged to both waits for the one that has no room.
    EXPECT_EQ(quota.wait("address b", later), 0);
    EXPECT_NEAR(quota.charge({"address b", "address a"}, 0, later), 10, 1e-6);
    EXPECT_EQ(quota.charge({"address b"}, 1000, later), 0) << "nothing was counted against b";
}

}  // namespace
}  // namespace zdtest
