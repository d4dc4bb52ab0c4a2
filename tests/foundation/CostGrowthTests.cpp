// The test helper that tells linear from quadratic work: it must pass the one and fail the other, on
// steps whose growth is known.
#include "testing/CostGrowth.h"

#include <numeric>
#include <vector>

namespace {

// Storing each sum in a volatile keeps the compiler from dropping the loops as unused work.
volatile std::size_t costGrowthSink = 0;

zdtest::GrowthStep linearStep() {
    return [](std::size_t n) {
        // The data is filled here, outside the returned step, and shared, so copying the step does
        // not copy the vector.
        auto data = std::make_shared<std::vector<std::size_t>>(n);
        std::iota(data->begin(), data->end(), 0);
        return [data] {
            std::size_t sum = 0;
            // A fixed 64 rounds makes the step longer but leaves its cost proportional to n.
            for (std::size_t round = 0; round < 64; ++round)
                for (auto v : *data) sum += v ^ round;
            costGrowthSink = sum;
        };
    };
}

zdtest::GrowthStep quadraticStep() {
    return [](std::size_t n) {
        return [n] {
            std::size_t sum = 0;
            // The inner loop runs n(n - 1)/2 times in all, 1,124,250 for n = 1500; doubling n
            // makes about four times the work.
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < i; ++j) sum += i ^ j;
            costGrowthSink = sum;
        };
    };
}

}  // namespace

TEST(CostGrowth, LinearWorkPassesAndQuadraticWorkFails) {
    auto linear = zdtest::costGrowsLinearly("linear", linearStep(), 20'000);
    EXPECT_TRUE(linear) << linear.message();
    auto quadratic = zdtest::costGrowsLinearly("quadratic", quadraticStep(), 1'500);
    EXPECT_FALSE(quadratic) << quadratic.message();
    EXPECT_NE(std::string(quadratic.message()).find("quadratic: 1500 costs"), std::string::npos)
        << quadratic.message();
}

TEST(CostGrowth, AStepTooCheapToMeasureFailsInsteadOfPassing) {
    // Two elements over 64 rounds are just 128 additions.
    auto tiny = zdtest::costGrowsLinearly("tiny", linearStep(), 2);
    EXPECT_FALSE(tiny);
    EXPECT_NE(std::string(tiny.message()).find("too cheap to measure"), std::string::npos) << tiny.message();
}
