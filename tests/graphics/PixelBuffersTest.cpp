// Large bitmaps are kept for reuse within bounds, and a reused one never shows what it held before.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "GraphicsTestSupport.h"
#include "graphics/CGContext.h"
#include "graphics/PixelBuffers.h"

using namespace gtest_graphics;

namespace {
constexpr std::size_t kLarge = pixelbuffers::kMinKeptBytes / 4;  // pixels in the smallest buffer kept

// Each test starts with nothing kept, whatever ran before it in the process.
class PixelBuffers : public ::testing::Test {
protected:
    void SetUp() override { pixelbuffers::releaseAll(); }
    void TearDown() override { pixelbuffers::releaseAll(); }
};
}  // namespace

TEST_F(PixelBuffers, LargeBuffersComeBackClearedWhenAskedAndSmallOnesAreNotKept) {
    auto a = pixelbuffers::take(kLarge, false);
    std::fill(a.begin(), a.end(), 0xDEADBEEFu);
    const auto* storage = a.data();
    pixelbuffers::give(std::move(a));
    EXPECT_EQ(pixelbuffers::keptBuffers(), 1u);

    auto b = pixelbuffers::take(kLarge, true);
    EXPECT_EQ(b.data(), storage);
    EXPECT_EQ(b.size(), kLarge);
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](std::uint32_t v) { return v == 0; }));
    EXPECT_EQ(pixelbuffers::keptBuffers(), 0u);

    // A kept buffer much larger than asked for stays kept; a smaller one is not stretched.
    pixelbuffers::give(std::move(b));
    auto small = pixelbuffers::take(kLarge / 2, false);
    EXPECT_NE(small.data(), storage);
    auto larger = pixelbuffers::take(kLarge * 2, false);
    EXPECT_NE(larger.data(), storage);
    EXPECT_EQ(larger.size(), kLarge * 2);
    EXPECT_EQ(pixelbuffers::keptBuffers(), 1u);

    std::vector<std::uint32_t> tiny(16);
    pixelbuffers::give(std::move(tiny));
    EXPECT_EQ(pixelbuffers::keptBuffers(), 1u);
}

TEST_F(PixelBuffers, WhatIsKeptIsBounded) {
    for (std::size_t i = 0; i < pixelbuffers::kMaxKeptBuffers + 3; ++i) pixelbuffers::give(pixelbuffers::take(kLarge + i, false));
    EXPECT_EQ(pixelbuffers::keptBuffers(), pixelbuffers::kMaxKeptBuffers);
    pixelbuffers::give(pixelbuffers::take(pixelbuffers::kMaxKeptBytes / 4 - 1024, false));
    EXPECT_LE(pixelbuffers::keptBytes(), pixelbuffers::kMaxKeptBytes);
    EXPECT_GE(pixelbuffers::keptBuffers(), 1u);
}

TEST_F(PixelBuffers, ImagesAndContextsGiveTheirBitmapsBackAndANewContextStartsClear) {
    const CGSize size = CGSizeMake(300, 300);  // 360,000 bytes at scale 1
    {
        auto first = CGContext::createImageContext(size, false, 1);
        ASSERT_TRUE(first);
        first->setFillColor(UIColor::redColor()->CGColor());
        first->fillRect(CGRectMake(0, 0, 300, 300));
        auto image = first->makeImage();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelAt(150, 150), kRed);
    }
    // The context's bitmap and the image's both came back.
    EXPECT_EQ(pixelbuffers::keptBuffers(), 2u);

    auto second = CGContext::createImageContext(size, false, 1);
    ASSERT_TRUE(second);
    auto blank = second->makeImage();
    ASSERT_TRUE(blank);
    for (int y = 0; y < 300; y += 7)
        for (int x = 0; x < 300; x += 7) ASSERT_EQ(blank->pixelAt(x, y), kClear) << x << "," << y;
    // Reused, not made anew.
    EXPECT_EQ(pixelbuffers::keptBuffers(), 0u);
}

TEST_F(PixelBuffers, AnImageTakenFromAContextDoneWithKeepsItsBitmapWithoutACopy) {
    const CGSize size = CGSizeMake(300, 300);
    for (bool opaque : {false, true}) {
        SCOPED_TRACE(opaque ? "opaque" : "with alpha");
        pixelbuffers::releaseAll();
        auto context = CGContext::createImageContext(size, opaque, 1);
        ASSERT_TRUE(context);
        context->setFillColor(UIColor::redColor()->CGColor());
        context->fillRect(CGRectMake(0, 0, 150, 300));
        auto copy = context->makeImage();
        auto taken = CGContext::takeImage(std::move(context));
        ASSERT_TRUE(taken);
        EXPECT_FALSE(context);
        EXPECT_EQ(taken->hasAlpha(), !opaque);
        EXPECT_EQ(taken->pixelAt(10, 10), kRed);
        const CGImage::RGBA untouched = opaque ? CGImage::RGBA{0, 0, 0, 255} : kClear;
        EXPECT_EQ(taken->pixelAt(200, 10), untouched);
        EXPECT_TRUE(std::equal(taken->pixels(), taken->pixels() + 300 * 300, copy->pixels()));
        copy.reset();
        taken.reset();
        // Two bitmaps came back: the copy's, and the one the context drew into and the image took.
        EXPECT_EQ(pixelbuffers::keptBuffers(), 2u);
    }
    // A context someone else still holds stays usable: its image is a copy.
    auto held = CGContext::createImageContext(size, false, 1);
    auto alsoHeld = held;
    auto image = CGContext::takeImage(alsoHeld);
    ASSERT_TRUE(image);
    held->setFillColor(UIColor::redColor()->CGColor());
    held->fillRect(CGRectMake(0, 0, 300, 300));
    EXPECT_EQ(held->makeImage()->pixelAt(10, 10), kRed);
    EXPECT_EQ(image->pixelAt(10, 10), kClear);
}

// A buffer made ahead on another thread is the one the next take of that size gets, waited for while it is
// still being made (so that no second one is made beside it), and it comes cleared.
TEST_F(PixelBuffers, APreparedBufferServesTheNextTakeOfItsSize) {
    const std::size_t count = kLarge * 8;
    pixelbuffers::prepare(count);
    auto buffer = pixelbuffers::take(count, false);
    ASSERT_EQ(buffer.size(), count);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint32_t v) { return v == 0; }));
    pixelbuffers::give(std::move(buffer));
    // Time for a buffer made beside it to turn up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(pixelbuffers::keptBuffers(), 1u);
    EXPECT_EQ(pixelbuffers::keptBytes(), count * 4);

    // Small buffers are not kept, so none is made ahead.
    pixelbuffers::releaseAll();
    pixelbuffers::prepare(16);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pixelbuffers::keptBuffers(), 0u);
}
