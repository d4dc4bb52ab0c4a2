// The desktop window on a real (virtual) X server, where its frame lives in shared memory that the server reads
// at every frame: the server takes the frame's pages while the application launches, before the first frame,
// and that frame then shows on the server exactly as the renderer drew it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SampleScreen.h"
#include "XServerProbe.h"
#include "display/DesktopWindow.h"
#include "foundation/Log.h"
#include "graphics/CGImage.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "testing/XvfbTest.h"
#include "uikit/UIScreen.h"
#include "uikit/UIViewRenderer.h"

namespace {

class DesktopWindowOnXTest : public zdtest::XvfbTest {};

TEST_F(DesktopWindowOnXTest, TheServerTakesTheFramesPagesBeforeTheFirstFrameWhichShowsAsDrawn) {
    DesktopWindow::Options options;
    options.title = "Window on X";
    // One point a pixel: the whole window fits the server's screen, where its pixels can be read back.
    options.scale = 1;
    std::string why;
    auto window = DesktopWindow::open(options, &why);
    ASSERT_TRUE(window) << why;
    ASSERT_EQ(window->framesPresented(), 0u);

    // Nothing was drawn yet, and the server already holds (nearly) every page of the frame.
    const CGSize points = UIScreen::mainScreen()->bounds().size;
    const std::size_t frameBytes = static_cast<std::size_t>(points.width) * static_cast<std::size_t>(points.height) * 4;
    // Watched without running the main loop, which would present a frame.
    std::size_t held = 0;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         (held = xprobe::residentSharedMemory(xvfb.pid())) < frameBytes * 9 / 10 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(held, frameBytes * 9 / 10) << "the X server holds " << held << " bytes of a frame of " << frameBytes
                                         << " before the first frame";
    ASSERT_EQ(window->framesPresented(), 0u);

    // The first frame shows on the server as the renderer draws the screen: the look-ahead changed nothing.
    auto list = SampleCardList::make(20);
    auto shown = zdtest::showInWindow(list->root);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return window->framesPresented() > 0; }, 10));
    auto expected = UIViewRenderer::imageOfScreen(1)->CGImage();
    auto onServer = xprobe::windowNamed(xvfb.display(), options.title);
    ASSERT_TRUE(onServer) << "the window cannot be read on " << xvfb.display();
    ASSERT_EQ(onServer->width, expected->width());
    ASSERT_EQ(onServer->height, expected->height());
    std::size_t differing = 0;
    for (int y = 0; y < expected->height(); ++y)
        for (int x = 0; x < expected->width(); ++x) {
            auto p = expected->pixelAt(x, y);
            std::uint32_t rgb = (std::uint32_t(p.r) << 16) | (std::uint32_t(p.g) << 8) | p.b;
            if (onServer->rgb[static_cast<std::size_t>(y) * onServer->width + x] != rgb) ++differing;
        }
    EXPECT_EQ(differing, 0u);
    EXPECT_FALSE(Log::capturedContains("An X request failed"));
}

}  // namespace
