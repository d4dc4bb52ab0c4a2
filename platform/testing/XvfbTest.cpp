/*
 * Gives each test its own X server, started in SetUp and stopped in TearDown.
 */
#include "testing/XvfbTest.h"

#include <cstdlib>

namespace zdtest {

void XvfbTest::SetUp() {
    if (xvfb.start()) {
        xvfb.exportDisplay();
        return;
    }
    const char* ci = std::getenv("CI");
    // FAIL returns from SetUp, so the skip is not reached. An empty CI counts as unset.
    if (ci && *ci) FAIL() << "no X server for this test: " << xvfb.error();
    GTEST_SKIP() << "skipped, no X server for this test: " << xvfb.error();
}

void XvfbTest::TearDown() { xvfb.stop(); }

}  // namespace zdtest
