#pragma once
// XvfbTest: a test fixture with a private X server running and DISPLAY pointing at it for the test's time.
// When the server cannot start the test is skipped with the reason; under CI (the CI variable set) that
// is a failure instead, because there the server must be installed.
#include <gtest/gtest.h>

#include "xserver/XvfbServer.h"

namespace zdtest {

class XvfbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    xserver::XvfbServer xvfb;
};

}  // namespace zdtest
