// Loading images and card pictures into image views: the memory and disk caches, the two shared queues,
// cancellation by a later load of the same view, the spinner and the cross-dissolve on the clock.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "cards/UIImage+CardContent.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSNotificationCenter.h"
#include "testing/TestSupport.h"
#include "ui/Core/UIImageView+CardContent.h"
#include "ui/Core/UIImageView+Loading.h"
#include "TestServers.h"
#include "net/NSURLError.h"
#include "net/Reachability.h"
#include "uikit/CALayer.h"
#include "uikit/UIScreen.h"
#include "uikit/UIViewRenderer.h"
#include "util/DownloadLimits.h"
#include "util/NSURL+Resource.h"
#include "util/ResourceDownload.h"
#include "util/ResourceDownloadFailures.h"

namespace {

std::string pngBody(std::uint8_t red, int width = 8, int height = 6) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width * height * 4), 255);
    for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = red;
    auto image = UIImage::imageWithCGImage(CGImage::createFromRGBA(width, height, rgba.data(), std::size_t(width) * 4));
    auto png = UIImagePNGRepresentation(image);
    return png ? std::string(png->begin(), png->end()) : std::string();
}

// A photograph-like picture: smooth colours over the whole of it.
std::string photoBody(int width, int height) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4, 255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = rgba.data() + (std::size_t(y) * width + x) * 4;
            p[0] = static_cast<std::uint8_t>(127 + 120 * std::sin(6.0 * x / width + 2.0 * y / height));
            p[1] = static_cast<std::uint8_t>(127 + 120 * std::cos(5.0 * y / height - 3.0 * x / width));
            p[2] = static_cast<std::uint8_t>(255.0 * x * y / (double(width) * height));
        }
    auto image = UIImage::imageWithCGImage(CGImage::createFromRGBA(width, height, rgba.data(), std::size_t(width) * 4));
    auto png = UIImagePNGRepresentation(image);
    return png ? std::string(png->begin(), png->end()) : std::string();
}

// A photograph of 24 megapixels (6000 × 4000) in four quadrants: red, green above; blue, white below.
const std::string& largePhotoBody() {
    static const std::string body = [] {
        const int width = 6000, height = 4000;
        std::vector<std::uint32_t> pixels(std::size_t(width) * height);
        for (int y = 0; y < height; ++y) {
            auto row = pixels.begin() + std::ptrdiff_t(y) * width;
            std::fill(row, row + width / 2, y < height / 2 ? 0xFFFF0000u : 0xFF0000FFu);
            std::fill(row + width / 2, row + width, y < height / 2 ? 0xFF00FF00u : 0xFFFFFFFFu);
        }
        auto image = UIImage::imageWithCGImage(CGImage::create(width, height, std::move(pixels), false));
        auto jpeg = UIImageJPEGRepresentation(image, 0.8f);
        return jpeg ? std::string(jpeg->begin(), jpeg->end()) : std::string();
    }();
    return body;
}

std::shared_ptr<UIImage> imageOf(std::uint8_t red, int width = 8, int height = 6) {
    auto body = pngBody(red, width, height);
    return UIImage::imageWithData(NSData(body.begin(), body.end()));
}

std::uint8_t redOf(const std::shared_ptr<UIImage>& image) {
    return image && image->CGImage() ? image->CGImage()->pixelAt(0, 0).r : 0;
}

// A plain-HTTP server on loopback with pictures, failures and a reply held back until released.
class ImageServer {
public:
    ImageServer() {
        server_.Get("/img/red(\\d+).png", [this](const httplib::Request& req, httplib::Response& res) {
            count(req.path);
            res.set_content(pngBody(static_cast<std::uint8_t>(std::stoi(req.matches[1].str()))), "image/png");
        });
        server_.Get("/photo.png", [this](const httplib::Request& req, httplib::Response& res) {
            count(req.path);
            res.set_content(photoBody(1200, 800), "image/png");
        });
        server_.Get("/photo24.jpg", [this](const httplib::Request& req, httplib::Response& res) {
            count(req.path);
            res.set_content(largePhotoBody(), "image/jpeg");
        });
        server_.Get("/missing.png", [this](const httplib::Request& req, httplib::Response& res) {
            count(req.path);
            res.status = 404;
            res.set_content(pngBody(1), "image/png");  // an error page that happens to be a picture
        });
        server_.Get("/text.png", [this](const httplib::Request& req, httplib::Response& res) {
            count(req.path);
            res.set_content("this is no picture", "image/png");
        });
        // 43 bytes of GIF declaring a canvas of 5000 × 5000, past the pixels a picture from outside may have.
        server_.Get("/huge.gif", [this](const httplib::Request& req, httplib::Response& res) {
            count(req.path);
            static const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a', 0x88, 0x13, 0x88, 0x13, 0x80, 0, 0, 0, 0,
                                                0, 255, 255, 255, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x02, 0x44,
                                                0x01, 0x00, 0x3B};
            res.set_content(std::string(reinterpret_cast<const char*>(gif), sizeof gif), "image/gif");
        });
        server_.Get("/held.png", [this](const httplib::Request& req, httplib::Response& res) {
            count(req.path);
            ++held_;
            for (int i = 0; i < 400 && !released_ && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content(pngBody(77), "image/png");
        });
        // A reply that never stalls and never ends: a byte every 50 ms of a megabyte announced.
        server_.Get("/drip(\\d).png", [this](const httplib::Request& req, httplib::Response& res) {
            count(req.path);
            res.set_content_provider(1 << 20, "image/png", [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return !stopping_ && sink.is_writable() && sink.write("\x89", 1);
            });
        });
        // Each held until the test opens its gate; arrivals and ends are written down in their order.
        server_.Get("/gate(\\d).png", [this](const httplib::Request& req, httplib::Response& res) {
            count(req.path);
            const std::string name = req.matches[1].str();
            std::unique_lock lock(mutex_);
            events_.push_back("arrive " + name + " with " + std::to_string(inFlight_++) + " before");
            gateChanged_.notify_all();
            gateChanged_.wait(lock, [&] { return openGates_.count(name) || stopping_; });
            --inFlight_;
            events_.push_back("end " + name);
            res.set_content(pngBody(static_cast<std::uint8_t>(100 + std::stoi(name))), "image/png");
        });
        server_.new_task_queue = [] { return new httplib::ThreadPool(8); };
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 200 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~ImageServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        gateChanged_.notify_all();
        server_.stop();
        thread_.join();
    }
    NSURL url(const std::string& path) const {
        return *NSURL::URLWithString("http://127.0.0.1:" + std::to_string(port_) + path);
    }
    int hits(const std::string& path) {
        std::lock_guard lock(mutex_);
        return hits_[path];
    }
    int held() const { return held_.load(); }
    void release() { released_ = true; }
    void openGate(const std::string& name) {
        {
            std::lock_guard lock(mutex_);
            openGates_.insert(name);
        }
        gateChanged_.notify_all();
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The names of the held requests that arrived, in their order.
    std::vector<std::string> arrivals() {
        std::vector<std::string> names;
        for (const auto& event : events())
            if (event.rfind("arrive ", 0) == 0) names.push_back(event.substr(7, 1));
        return names;
    }

private:
    void count(const std::string& path) {
        std::lock_guard lock(mutex_);
        ++hits_[path];
    }
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, int> hits_;
    std::condition_variable gateChanged_;
    std::set<std::string> openGates_;
    std::vector<std::string> events_;
    int inFlight_ = 0;
    std::atomic<int> held_{0};
    std::atomic<bool> released_{false}, stopping_{false};
};

bool fileExists(const std::optional<std::string>& path) {
    return path && NSFileManager::defaultManager().fileExistsAtPath(*path);
}

struct ImageLoading : ::testing::Test {
    std::shared_ptr<ManualClock> clock = zdtest::installManualClock();
    ImageServer server;
    std::shared_ptr<UIImageView> view = std::make_shared<UIImageView>(CGRectMake(0, 0, 60, 40));
    std::vector<std::string> completions;

    UIImageViewLoadCompletion record(std::string name) {
        return [this, name](const std::shared_ptr<UIImageView>&, const std::shared_ptr<UIImage>& image,
                            const std::optional<NSError>& error) {
            completions.push_back(name + (image ? " image" : " none") + (error ? " error " + error->domain : ""));
        };
    }
    // Serves the main queue and moves the clock on until the condition holds.
    bool waitFor(const std::function<bool()>& condition) {
        for (int i = 0; i < 200; ++i) {
            if (zdtest::runMainUntil(condition, 0.05)) return true;
            zdtest::advanceClock(*clock, 0.1);
        }
        return condition();
    }
    // Lets both queues run dry (their blocks may need the main thread).
    void settle() {
        waitFor([] {
            return UIImageViewShared::networkQueue()->operationCount() == 0 &&
                   UIImageViewShared::operationQueue()->operationCount() == 0;
        });
        zdtest::advanceClock(*clock, 1);
        zdtest::drainMain();
    }
};

TEST_F(ImageLoading, AQueuedLoadSpinsThenFadesInAndAMemoryHitIsImmediate) {
    view->setImage(imageOf(9));  // the previous row's
    NSURL url = server.url("/img/red200.png");
    setImageAtURL(view, url, true, record("first"));

    // Blank at once, the spinner centred on top.
    EXPECT_EQ(view->image(), nullptr);
    auto spinner = activitySpinner(*view);
    ASSERT_NE(spinner, nullptr);
    EXPECT_EQ(spinner->tag(), UIImageViewActivityTag);
    EXPECT_EQ(spinner->center(), CGPointMake(30, 20));
    EXPECT_GT(spinner->image()->images().size(), 1u);  // the animated GIF of the bundle

    // The image arrives on the main thread and cross-dissolves in; the completion follows the dissolve.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return view->image() != nullptr; }));
    EXPECT_EQ(redOf(view->image()), 200);
    EXPECT_EQ(activitySpinner(*view), nullptr);
    EXPECT_TRUE(completions.empty());
    EXPECT_NE(view->layer()->animationForKey("transition"), nullptr);
    zdtest::advanceClock(*clock, 0.4);
    EXPECT_EQ(completions, std::vector<std::string>{"first image"});
    EXPECT_TRUE(fileExists(cachedResourcePath(url)));

    // Another view asking for the same URL: shown and reported before the call returns, no spinner, no dissolve.
    auto other = std::make_shared<UIImageView>(CGRectMake(0, 0, 60, 40));
    setImageAtURL(other, url, true, record("hit"));
    EXPECT_EQ(completions.back(), "hit image");
    EXPECT_EQ(other->image(), view->image());
    EXPECT_EQ(activitySpinner(*other), nullptr);
    EXPECT_EQ(other->layer()->animationForKey("transition"), nullptr);
    EXPECT_EQ(server.hits("/img/red200.png"), 1);
}

TEST_F(ImageLoading, ASecondLoadOnTheSameViewCancelsTheFirst) {
    // The first load has not started yet: it never runs.
    UIImageViewShared::networkQueue()->setSuspended(true);
    setImageAtURL(view, server.url("/img/red10.png"), false, record("first"));
    setImageAtURL(view, server.url("/img/red20.png"), false, record("second"));
    UIImageViewShared::networkQueue()->setSuspended(false);
    ASSERT_TRUE(waitFor([&] { return !completions.empty(); }));
    settle();
    EXPECT_EQ(completions, std::vector<std::string>{"second image"});
    EXPECT_EQ(redOf(view->image()), 20);
    EXPECT_EQ(server.hits("/img/red10.png"), 0);

    // The first load is downloading: it finishes its download and file, but changes nothing on the view.
    completions.clear();
    NSURL held = server.url("/held.png");
    setImageAtURL(view, held, true, record("held"));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return server.held() == 1; }));
    setImageAtURL(view, server.url("/img/red30.png"), false, record("third"));
    EXPECT_EQ(activitySpinner(*view), nullptr);  // the new load asked for none
    ASSERT_TRUE(waitFor([&] { return !completions.empty(); }));
    server.release();
    settle();
    EXPECT_EQ(completions, std::vector<std::string>{"third image"});
    EXPECT_EQ(redOf(view->image()), 30);
    EXPECT_TRUE(fileExists(cachedResourcePath(held)));

    // A view told to show nothing also drops what it waited for.
    completions.clear();
    UIImageViewShared::networkQueue()->setSuspended(true);
    setImageAtURL(view, server.url("/img/red40.png"), true, record("dropped"));
    setImageAtURL(view, std::nullopt, true, record("nothing"));
    EXPECT_EQ(completions, std::vector<std::string>{"nothing none"});
    EXPECT_EQ(activitySpinner(*view), nullptr);
    UIImageViewShared::networkQueue()->setSuspended(false);
    settle();
    EXPECT_EQ(completions.size(), 1u);
    EXPECT_EQ(view->image(), nullptr);
}

TEST_F(ImageLoading, OnlyCompleteRepliesThatArePicturesAreCached) {
    struct Case {
        const char* path;
        const char* reported;
    };
    for (auto [path, reported] : {Case{"/missing.png", "load none error NSURLErrorDomain"},
                                  Case{"/text.png", "load none"}}) {
        SCOPED_TRACE(path);
        completions.clear();
        NSURL url = server.url(path);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            // A failed picture is asked for again once its wait has passed.
            if (attempt > 1) zdtest::advanceClock(*clock, ResourceDownloadFailures::waitAfter(1) + 1);
            setImageAtURL(view, url, false, record("load"));
            ASSERT_TRUE(waitFor([&] { return completions.size() == std::size_t(attempt); }));
            EXPECT_EQ(completions.back(), reported);
            EXPECT_EQ(view->image(), nullptr);
            EXPECT_FALSE(fileExists(cachedResourcePath(url)));
            EXPECT_EQ(UIImageViewShared::imageCache()->cachedImageAtURL(url), nullptr);
        }
        // Nothing was kept, so the second load downloaded again.
        EXPECT_EQ(server.hits(path), 2);
    }
}

TEST_F(ImageLoading, AfterAMemoryWarningAFileOnDiskIsDecodedOnTheDecodingQueue) {
    NSURL url = server.url("/img/red50.png");
    setImageAtURL(view, url, false, record("download"));
    ASSERT_TRUE(waitFor([&] { return completions.size() == 1; }));
    EXPECT_NE(UIImageViewShared::imageCache()->cachedImageAtURL(url), nullptr);

    NSNotificationCenter::defaultCenter().postNotificationName("UIApplicationDidReceiveMemoryWarningNotification");
    EXPECT_EQ(UIImageViewShared::imageCache()->count(), 0u);

    auto other = std::make_shared<UIImageView>(CGRectMake(0, 0, 60, 40));
    UIImageViewShared::operationQueue()->setSuspended(true);
    setImageAtURL(other, url, true, record("disk"));
    EXPECT_EQ(UIImageViewShared::operationQueue()->operationCount(), 1u);
    EXPECT_EQ(UIImageViewShared::networkQueue()->operationCount(), 0u);
    EXPECT_NE(activitySpinner(*other), nullptr);
    UIImageViewShared::operationQueue()->setSuspended(false);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return other->image() != nullptr; }));
    EXPECT_EQ(completions.size(), 1u);  // still fading in
    zdtest::advanceClock(*clock, 0.4);
    EXPECT_EQ(completions.back(), "disk image");
    EXPECT_EQ(redOf(other->image()), 50);
    EXPECT_EQ(server.hits("/img/red50.png"), 1);
    EXPECT_NE(UIImageViewShared::imageCache()->cachedImageAtURL(url), nullptr);
}

// A picture is decoded for the view it is shown in: a 1200 × 800 photograph in a view of 60 × 40 points holds
// about the view's 120 × 80 pixels (at the screen's scale of 2; with room to grow by half, 200 × 134), lays out
// as the whole picture and looks as the whole one does. A larger view of the same address decodes it again for
// itself; a smaller one takes what the larger one has.
TEST_F(ImageLoading, APictureIsDecodedForTheViewItIsShownIn) {
    ASSERT_EQ(UIScreen::mainScreen()->scale(), 2);
    NSURL url = server.url("/photo.png");
    setImageAtURL(view, url, false, record("small"));
    ASSERT_TRUE(waitFor([&] { return completions.size() == 1; }));
    ASSERT_TRUE(view->image());
    EXPECT_EQ(view->image()->CGImage()->width(), 200);
    EXPECT_EQ(view->image()->CGImage()->height(), 134);
    // One scale for both directions: the height is the whole picture's within the 6 pixels of one square.
    EXPECT_EQ(view->image()->size().width, 1200);
    EXPECT_NEAR(view->image()->size().height, 800, 6);

    auto body = photoBody(1200, 800);
    auto whole = UIImage::imageWithData(NSData(body.begin(), body.end()));
    auto reference = std::make_shared<UIImageView>(view->frame());
    reference->setImage(whole);
    auto shown = UIViewRenderer::imageOfView(*view, 2)->CGImage(), expected = UIViewRenderer::imageOfView(*reference, 2)->CGImage();
    ASSERT_EQ(shown->width(), expected->width());
    long difference = 0;
    for (int y = 0; y < shown->height(); ++y)
        for (int x = 0; x < shown->width(); ++x) {
            auto a = shown->pixelAt(x, y), b = expected->pixelAt(x, y);
            difference += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        }
    EXPECT_LT(double(difference) / (3.0 * shown->width() * shown->height()), 1.0);

    auto large = std::make_shared<UIImageView>(CGRectMake(0, 0, 600, 400));
    setImageAtURL(large, url, false, record("large"));
    ASSERT_TRUE(waitFor([&] { return completions.size() == 2; }));
    ASSERT_TRUE(large->image());
    EXPECT_EQ(large->image()->CGImage()->width(), 1200);
    auto again = std::make_shared<UIImageView>(CGRectMake(0, 0, 60, 40));
    setImageAtURL(again, url, false, record("hit"));
    EXPECT_EQ(completions.back(), "hit image");
    EXPECT_EQ(again->image(), large->image());
    EXPECT_EQ(server.hits("/photo.png"), 1);
}

// A photograph of 24 megapixels is past the picture budget (16 M pixels), yet libjpeg decodes it by eighths: in a
// view of 300 × 200 points it is decoded to what the view needs, and shown.
TEST_F(ImageLoading, ALargePhotographIsShownInASmallView) {
    ASSERT_EQ(UIScreen::mainScreen()->scale(), 2);
    ASSERT_GT(std::int64_t(6000) * 4000, download_limits::kPicturePixels);
    ASSERT_FALSE(largePhotoBody().empty());
    auto photoView = std::make_shared<UIImageView>(CGRectMake(0, 0, 300, 200));
    setImageAtURL(photoView, server.url("/photo24.jpg"), false, record("photo"));
    ASSERT_TRUE(waitFor([&] { return completions.size() == 1; }));
    EXPECT_EQ(completions[0], "photo image");
    ASSERT_TRUE(photoView->image());
    EXPECT_EQ(photoView->image()->size(), CGSizeMake(6000, 4000));
    EXPECT_LE(photoView->image()->CGImage()->width(), 6000 / 2);

    auto shown = UIViewRenderer::imageOfView(*photoView, 2)->CGImage();
    ASSERT_EQ(shown->width(), 600);
    auto near = [](CGImage::RGBA a, CGImage::RGBA b) {
        return std::abs(a.r - b.r) <= 12 && std::abs(a.g - b.g) <= 12 && std::abs(a.b - b.b) <= 12;
    };
    EXPECT_TRUE(near(shown->pixelAt(150, 100), {255, 0, 0, 255}));
    EXPECT_TRUE(near(shown->pixelAt(450, 100), {0, 255, 0, 255}));
    EXPECT_TRUE(near(shown->pixelAt(150, 300), {0, 0, 255, 255}));
    EXPECT_TRUE(near(shown->pixelAt(450, 300), {255, 255, 255, 255}));
}

// A reply that decodes past the picture limit (a mebibyte of gzip that inflates to a gibibyte) fails as any
// failed load does: no picture, the spinner gone, the error told, nothing kept.
TEST_F(ImageLoading, AReplyPastThePictureLimitIsAFailedLoad) {
    zdtest::RawHTTPServer bomb;
    bomb.setReply(zdtest::rawReply(zdtest::gzipOfZeros(std::uint64_t(1) << 30),
                                   {{"Content-Type", "image/png"}, {"Content-Encoding", "gzip"}}));
    NSURL url = *NSURL::URLWithString(bomb.baseURL() + "/logo.png");
    view->setImage(imageOf(9));
    std::optional<NSError> failure;
    bool done = false;
    setImageAtURL(view, url, true, [&](const std::shared_ptr<UIImageView>&, const std::shared_ptr<UIImage>& image,
                                       const std::optional<NSError>& error) {
        done = true;
        EXPECT_EQ(image, nullptr);
        failure = error;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, NSURLErrorDataLengthExceedsMaximum);
    EXPECT_EQ(view->image(), nullptr);
    EXPECT_EQ(activitySpinner(*view), nullptr);
    EXPECT_FALSE(fileExists(cachedResourcePath(url)));
    EXPECT_EQ(UIImageViewShared::imageCache()->cachedImageAtURL(url), nullptr);
}

// Pictures whose servers drip their bytes hold the three download workers only until the whole transfer's
// deadline: each fails as timed out once its deadline has passed on the clock, and the picture queued behind them,
// which no deadline of theirs binds, loads after the first of them fails.
TEST_F(ImageLoading, DrippingPicturesFailAtTheirDeadlineAndThePictureQueuedBehindThemLoads) {
    std::vector<std::string> events;
    std::vector<std::shared_ptr<UIImageView>> views;
    auto load = [&](const std::string& path, const std::string& name) {
        views.push_back(std::make_shared<UIImageView>(CGRectMake(0, 0, 60, 40)));
        setImageAtURL(views.back(), server.url(path), false,
                      [&events, name](const std::shared_ptr<UIImageView>&, const std::shared_ptr<UIImage>& image,
                                      const std::optional<NSError>& error) {
                          events.push_back(name + (image ? " image" : "") +
                                           (error ? " error " + std::to_string(error->code) : ""));
                      });
    };
    for (int i = 1; i <= 3; ++i) load("/drip" + std::to_string(i) + ".png", "drip");
    load("/img/red150.png", "picture");
    const auto drips = [&] { return server.hits("/drip1.png") + server.hits("/drip2.png") + server.hits("/drip3.png"); };
    ASSERT_TRUE(waitFor([&] { return drips() == 3; }));
    EXPECT_EQ(server.hits("/img/red150.png"), 0) << "the picture did not wait for a worker";
    EXPECT_TRUE(events.empty()) << ::testing::PrintToString(events);

    zdtest::advanceClock(*clock, double(resource_download::defaultLimits().totalTimeoutSeconds));
    // Waits as long as the machine needs: the order of what happens is the test, not its time.
    for (int i = 0; i < 20 && !waitFor([&] { return events.size() == 4; }); ++i) {
    }
    ASSERT_EQ(events.size(), 4u);
    const std::string timedOut = "drip error " + std::to_string(NSURLErrorTimedOut);
    EXPECT_EQ(std::count(events.begin(), events.end(), timedOut), 3) << ::testing::PrintToString(events);
    EXPECT_EQ(events.front(), timedOut);
    EXPECT_NE(std::find(events.begin(), events.end(), "picture image"), events.end());
    EXPECT_EQ(redOf(views.back()->image()), 150);
    EXPECT_EQ(drips(), 3);
}

// A picture that failed is not asked for again before a wait that doubles with each failure: meanwhile a view
// that shows it again is told its failure at once, and a good picture asked for behind it loads. Once the wait has
// passed it is asked for again; failing again, it waits twice as long.
TEST_F(ImageLoading, AFailedPictureIsAskedForAgainOnlyAfterAWaitThatGrowsWithItsFailures) {
    const NSURL failing = server.url("/missing.png"), good = server.url("/img/red150.png");
    const double wait = ResourceDownloadFailures::waitAfter(1);
    ASSERT_EQ(ResourceDownloadFailures::waitAfter(2), 2 * wait);
    const std::string failure = "failing error " + std::to_string(-1011);  // the server's 404
    auto goodView = std::make_shared<UIImageView>(CGRectMake(0, 0, 60, 40));
    std::vector<std::string> told;
    auto ask = [&](const std::shared_ptr<UIImageView>& target, const NSURL& url, const std::string& name) {
        setImageAtURL(target, url, false,
                      [&, name](const std::shared_ptr<UIImageView>&, const std::shared_ptr<UIImage>& image,
                                const std::optional<NSError>& error) {
                          told.push_back(name + (image ? " image" : "") + (error ? " error " + std::to_string(error->code) : ""));
                      });
    };
    // Asks for the failing picture and lets its download end with the clock standing still, so that its failure
    // is noted at the time answered; then lets its view fade to nothing.
    auto askedAndFailed = [&](const std::shared_ptr<UIImageView>& target) {
        const double at = clock->monotonicNow();
        const std::size_t before = told.size();
        ask(target, failing, "failing");
        EXPECT_TRUE(zdtest::runMainUntil([] { return UIImageViewShared::networkQueue()->operationCount() == 0; }));
        EXPECT_TRUE(waitFor([&] { return told.size() == before + 1; }));
        EXPECT_EQ(told.back(), failure);
        return at;
    };
    auto moveTo = [&](double when) { zdtest::advanceClock(*clock, when - clock->monotonicNow()); };

    const double firstFailure = askedAndFailed(view);
    // Shown again at once, then a good picture behind it: the failure is told before the call returns, the good
    // picture loads, and the failing one was not asked for.
    ask(view, failing, "failing");
    EXPECT_EQ(told.size(), 2u);
    EXPECT_EQ(told.back(), failure);
    ask(goodView, good, "good");
    ASSERT_TRUE(waitFor([&] { return told.size() == 3; }));
    EXPECT_EQ(told.back(), "good image");
    EXPECT_EQ(redOf(goodView->image()), 150);
    EXPECT_EQ(server.hits("/missing.png"), 1);

    // Within its wait, in another view too: not asked for. Past it: asked for, and it fails again.
    moveTo(firstFailure + wait - 1);
    ask(std::make_shared<UIImageView>(CGRectMake(0, 0, 60, 40)), failing, "failing");
    EXPECT_EQ(told.size(), 4u);
    EXPECT_EQ(server.hits("/missing.png"), 1);
    moveTo(firstFailure + wait + 1);
    const double secondFailure = askedAndFailed(view);
    EXPECT_EQ(server.hits("/missing.png"), 2);

    // The second wait is twice the first.
    moveTo(secondFailure + wait + 1);
    ask(view, failing, "failing");
    EXPECT_EQ(told.size(), 6u);
    EXPECT_EQ(server.hits("/missing.png"), 2);
    moveTo(secondFailure + 2 * wait + 1);
    askedAndFailed(view);
    EXPECT_EQ(server.hits("/missing.png"), 3);
}

// A server of one picture that starts listening on a port when told (until then nothing listens there, and a
// download from it cannot connect).
class LatePictureServer {
public:
    ~LatePictureServer() {
        if (!thread_.joinable()) return;
        server_.stop();
        thread_.join();
    }
    bool start(int port) {
        server_.Get("/banner.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(pngBody(60), "image/png");
        });
        if (!server_.bind_to_port("127.0.0.1", port)) return false;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 400 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return server_.is_running();
    }

private:
    httplib::Server server_;
    std::thread thread_;
};

struct NetworkReturn : ImageLoading {
    std::vector<std::string> told;
    void TearDown() override { Reachability::setSimulatedReachable(std::nullopt); }

    // Asks for the picture in a new view; whether it was answered at once (from what failed before) or asked for.
    bool answeredAtOnce(const NSURL& url, const std::string& name) {
        const std::size_t before = told.size();
        auto target = std::make_shared<UIImageView>(CGRectMake(0, 0, 60, 40));
        views_.push_back(target);
        setImageAtURL(target, url, false,
                      [this, name](const std::shared_ptr<UIImageView>&, const std::shared_ptr<UIImage>& image,
                                   const std::optional<NSError>& error) {
                          told.push_back(name + (image ? " image " + std::to_string(redOf(image)) : "") +
                                         (error ? " error " + std::to_string(error->code) : ""));
                      });
        if (told.size() > before) return true;
        // Asked for: its download ends with the clock standing still, then its view fades in.
        EXPECT_TRUE(zdtest::runMainUntil([] { return UIImageViewShared::networkQueue()->operationCount() == 0; }));
        EXPECT_TRUE(waitFor([&] { return told.size() > before; }));
        return false;
    }

private:
    std::vector<std::shared_ptr<UIImageView>> views_;
};

// A picture that failed three times while the network was unreachable waited for nothing: each view asked for it.
// Once the network is back the next view asks for it at once and shows it.
TEST_F(NetworkReturn, PicturesThatFailedWithTheNetworkUnreachableAreAskedForAtOnceWhenItIsBack) {
    const int port = zdtest::freeLoopbackPort();
    const NSURL banner = *NSURL::URLWithString("http://127.0.0.1:" + std::to_string(port) + "/banner.png");
    const std::string unreached = "banner error " + std::to_string(NSURLErrorCannotConnectToHost);
    Reachability::setSimulatedReachable(false);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_FALSE(answeredAtOnce(banner, "banner")) << "asked for";
        EXPECT_EQ(told.back(), unreached);
        zdtest::advanceClock(*clock, 1);
    }

    LatePictureServer server;
    ASSERT_TRUE(server.start(port));
    Reachability::setSimulatedReachable(true);
    EXPECT_FALSE(answeredAtOnce(banner, "banner"));
    EXPECT_EQ(told.back(), "banner image 60");
}

// A picture whose server could not be reached while the network seemed reachable waits, until the network's
// return: the reachability notice, a call of the application that got through, or another picture that did.
// Then the next view asks for it at once and shows it. A picture its server refused keeps its wait.
TEST_F(NetworkReturn, APictureThatMetNoServerWaitsOnlyUntilTheNetworkIsBackAndARefusedOneKeepsItsWait) {
    struct Case {
        const char* name;
        std::function<void(NetworkReturn&)> back;
    };
    const Case cases[] = {
        {"the reachability notice",
         [](NetworkReturn&) {
             Reachability::setSimulatedReachable(false);
             Reachability::setSimulatedReachable(true);
         }},
        {"a call that got through",
         [](NetworkReturn&) {
             NSNotificationCenter::defaultCenter().postNotificationName("ServiceManagerDidChangeReachabilityNotification");
         }},
        {"another picture that got through",
         [](NetworkReturn& test) {
             EXPECT_FALSE(test.answeredAtOnce(test.server.url("/img/red150.png"), "other"));
             EXPECT_EQ(test.told.back(), "other image 150");
         }},
    };
    Reachability::setSimulatedReachable(true);
    const std::string refused = "missing error " + std::to_string(NSURLErrorBadServerResponse);
    int caseNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = zdtest::freeLoopbackPort();
        const NSURL banner = *NSURL::URLWithString("http://127.0.0.1:" + std::to_string(port) + "/banner.png");
        const NSURL missing = server.url("/missing.png?case=" + std::to_string(++caseNumber));
        const int missingHits = server.hits("/missing.png");
        // The refusal first: an answer after a failure of the network would be the network's return.
        EXPECT_FALSE(answeredAtOnce(missing, "missing"));
        EXPECT_EQ(told.back(), refused);
        EXPECT_FALSE(answeredAtOnce(banner, "banner"));
        EXPECT_EQ(told.back(), "banner error " + std::to_string(NSURLErrorCannotConnectToHost));
        // Both wait.
        EXPECT_TRUE(answeredAtOnce(banner, "banner"));
        EXPECT_TRUE(answeredAtOnce(missing, "missing"));

        LatePictureServer late;
        ASSERT_TRUE(late.start(port));
        c.back(*this);
        EXPECT_FALSE(answeredAtOnce(banner, "banner")) << "asked for again";
        EXPECT_EQ(told.back(), "banner image 60");
        EXPECT_TRUE(answeredAtOnce(missing, "missing")) << "still waiting";
        EXPECT_EQ(told.back(), refused);
        EXPECT_EQ(server.hits("/missing.png"), missingHits + 1);
    }
}

// A picture the limits refused (a reply past the picture limit, a canvas past the pixels a picture may have) is not
// asked for again by the view that asked for it, however long after: the same bytes would be refused again. The
// view is told its refusal at once. Another view asks for it once its wait has passed.
TEST_F(ImageLoading, APictureTheLimitsRefusedIsNotAskedForAgainByTheSameView) {
    struct Smaller {
        const resource_download::Limits saved = resource_download::defaultLimits();
        Smaller() {
            resource_download::Limits limits = saved;
            limits.maximumBytes = 4096;  // the photograph's PNG is larger
            resource_download::setDefaultLimits(limits);
        }
        ~Smaller() { resource_download::setDefaultLimits(saved); }
    } smaller;
    struct Case {
        const char* path;
        const char* told;
    };
    const Case cases[] = {{"/photo.png", "load none error NSURLErrorDomain"}, {"/huge.gif", "load none"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        completions.clear();
        const NSURL url = server.url(c.path);
        auto refusing = std::make_shared<UIImageView>(CGRectMake(0, 0, 60, 40));
        setImageAtURL(refusing, url, false, record("load"));
        ASSERT_TRUE(waitFor([&] { return completions.size() == 1; }));
        EXPECT_EQ(completions.back(), c.told);

        zdtest::advanceClock(*clock, ResourceDownloadFailures::kLongestWaitSeconds + 1);
        setImageAtURL(refusing, url, false, record("load"));
        EXPECT_EQ(completions.size(), 2u);
        EXPECT_EQ(completions.back(), c.told);
        EXPECT_EQ(server.hits(c.path), 1);

        auto other = std::make_shared<UIImageView>(CGRectMake(0, 0, 60, 40));
        setImageAtURL(other, url, false, record("load"));
        ASSERT_TRUE(waitFor([&] { return completions.size() == 3; }));
        EXPECT_EQ(completions.back(), c.told);
        EXPECT_EQ(server.hits(c.path), 2);
    }
}

// Image views download at most three pictures at once: a fourth request reaches the server only after one of
// the three has ended there, and the next one after the next end.
TEST_F(ImageLoading, AtMostThreeDownloadsRunAtOnceAndTheNextStartsWhenOneEnds) {
    std::vector<std::shared_ptr<UIImageView>> views;
    for (int i = 1; i <= 6; ++i) {
        views.push_back(std::make_shared<UIImageView>(CGRectMake(0, 0, 60, 40)));
        setImageAtURL(views.back(), server.url("/gate" + std::to_string(i) + ".png"), false, record("gate"));
    }
    ASSERT_TRUE(waitFor([&] { return server.arrivals().size() >= 3; }));
    // The gates open one at a time, each on a request the server holds, the latest arrival first.
    for (std::size_t arrived = 3; arrived <= 6; ++arrived) {
        ASSERT_TRUE(waitFor([&] { return server.arrivals().size() >= arrived; })) << ::testing::PrintToString(server.events());
        server.openGate(server.arrivals()[arrived - 1]);
    }
    for (int i = 1; i <= 6; ++i) server.openGate(std::to_string(i));
    ASSERT_TRUE(waitFor([&] { return completions.size() == 6; }));
    settle();

    const auto events = server.events();
    const auto arrivals = server.arrivals();
    ASSERT_EQ(arrivals.size(), 6u) << ::testing::PrintToString(events);
    const std::string& a = arrivals[2];
    const std::string& b = arrivals[3];
    const std::string& c = arrivals[4];
    const std::string& d = arrivals[5];
    EXPECT_EQ(std::vector<std::string>(events.begin() + 2, events.begin() + 9),
              std::vector<std::string>({"arrive " + a + " with 2 before", "end " + a, "arrive " + b + " with 2 before",
                                        "end " + b, "arrive " + c + " with 2 before", "end " + c,
                                        "arrive " + d + " with 2 before"}))
        << ::testing::PrintToString(events);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("end ", 0) == 0; }), 6);
    EXPECT_EQ(std::count(completions.begin(), completions.end(), "gate image"), 6);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(server.hits("/gate" + std::to_string(i) + ".png"), 1);
}

TEST_F(ImageLoading, TheSpinnerIsTheViewsOwnAndShowsOnce) {
    // Another subview that happens to carry the spinner's tag is left alone.
    auto stranger = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
    stranger->setTag(UIImageViewActivityTag);
    view->addSubview(stranger);

    setActivityAnimated(view, true);
    auto spinner = activitySpinner(*view);
    ASSERT_NE(spinner, nullptr);
    EXPECT_NE(spinner, stranger);
    auto marker = std::make_shared<UIView>();
    view->addSubview(marker);
    setActivityAnimated(view, true);
    EXPECT_EQ(activitySpinner(*view), spinner);
    EXPECT_EQ(view->subviews().size(), 3u);
    EXPECT_EQ(view->subviews().back(), spinner);  // brought to the front again
    EXPECT_EQ(spinner->autoresizingMask(), UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
                                               UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin);

    setActivityAnimated(view, false);
    EXPECT_EQ(activitySpinner(*view), nullptr);
    EXPECT_EQ(spinner->superview(), nullptr);
    EXPECT_EQ(stranger->superview(), view);
}

TEST(ImageCache, TheLeastRecentlyUsedImagesLeaveFirst) {
    auto image = [](std::uint8_t red) { return imageOf(red, 10, 10); };  // 400 bytes of pixels
    auto url = [](const char* name) { return *NSURL::URLWithString(std::string("https://example.com/") + name); };
    auto cache = UIImageViewCache::create(1000);
    cache->setCachedImage(image(1), url("a"));
    cache->setCachedImage(image(2), url("b"));
    EXPECT_EQ(cache->totalCost(), 800u);
    EXPECT_EQ(redOf(cache->cachedImageAtURL(url("a"))), 1);  // a is now the most recent
    cache->setCachedImage(image(3), url("c"));
    EXPECT_EQ(cache->cachedImageAtURL(url("b")), nullptr);
    EXPECT_NE(cache->cachedImageAtURL(url("a")), nullptr);
    EXPECT_NE(cache->cachedImageAtURL(url("c")), nullptr);

    // Replacing and removing keep the cost right; an image above the whole limit does not stay.
    cache->setCachedImage(image(4), url("c"));
    EXPECT_EQ(redOf(cache->cachedImageAtURL(url("c"))), 4);
    EXPECT_EQ(cache->totalCost(), 800u);
    cache->setCachedImage(nullptr, url("a"));
    EXPECT_EQ(cache->count(), 1u);
    cache->setCachedImage(imageOf(5, 40, 40), url("big"));
    EXPECT_EQ(cache->cachedImageAtURL(url("big")), nullptr);
    EXPECT_LE(cache->totalCost(), 1000u);

    // A memory warning empties it.
    NSNotificationCenter::defaultCenter().postNotificationName("UIApplicationDidReceiveMemoryWarningNotification");
    EXPECT_EQ(cache->count(), 0u);
    EXPECT_EQ(cache->totalCost(), 0u);
}

// ---- Card pictures

std::shared_ptr<CardContent> pictureContent(CGFloat width, std::uint8_t red = 120) {
    auto content = std::make_shared<CardContent>();
    content->setSize(CGSizeMake(width, 40));
    content->setImage(imageOf(red));
    content->setContentMode(0);
    return content;
}

struct CardImageLoading : ImageLoading {
    CardContentCompletion recordCard(std::string name) {
        return [this, name](const std::shared_ptr<UIImage>& image, const std::optional<NSError>& error) {
            completions.push_back(name + (image ? " image" : " none") +
                                  (error ? " error " + std::to_string(error->code) : ""));
        };
    }
};

TEST_F(CardImageLoading, ARenderedPictureShowsAtOnceAnyOtherIsRenderedOnAQueue) {
    auto content = pictureContent(60);
    ASSERT_FALSE(content->loaded());
    UIImageViewShared::operationQueue()->setSuspended(true);
    setCardContent(view, content, true, recordCard("render"));
    EXPECT_EQ(UIImageViewShared::operationQueue()->operationCount(), 1u);
    EXPECT_EQ(view->image(), nullptr);
    EXPECT_NE(activitySpinner(*view), nullptr);
    UIImageViewShared::operationQueue()->setSuspended(false);

    // Reported as the picture starts to fade in, not when the dissolve ends.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !completions.empty(); }));
    EXPECT_EQ(completions, std::vector<std::string>{"render image"});
    EXPECT_NE(view->image(), nullptr);
    EXPECT_NE(view->layer()->animationForKey("transition"), nullptr);
    EXPECT_EQ(activitySpinner(*view), nullptr);
    EXPECT_TRUE(content->loaded());

    // Rendered before: read from its file before the call returns, without spinner or dissolve.
    auto other = std::make_shared<UIImageView>(CGRectMake(0, 0, 60, 40));
    setCardContent(other, pictureContent(60), true, recordCard("again"));
    EXPECT_EQ(completions.back(), "again image");
    EXPECT_NE(other->image(), nullptr);
    EXPECT_EQ(activitySpinner(*other), nullptr);
    EXPECT_EQ(other->layer()->animationForKey("transition"), nullptr);
}

TEST_F(CardImageLoading, RendererErrorsReachTheCompletionAndNothingIsRemembered) {
    auto empty = pictureContent(0);  // no drawing context for an empty size
    setCardContent(view, empty, false, recordCard("empty"));
    ASSERT_TRUE(waitFor([&] { return !completions.empty(); }));
    EXPECT_EQ(completions, std::vector<std::string>{"empty none error " + std::to_string(CoreImageErrorNoDrawingContext)});
    EXPECT_EQ(view->image(), nullptr);
    EXPECT_FALSE(empty->loaded());
}

TEST_F(CardImageLoading, PicturesThatMustBeDownloadedRenderOnTheNetworkQueue) {
    auto content = std::make_shared<CardContent>();
    content->setSize(CGSizeMake(60, 40));
    content->setImageName(server.url("/img/red90.png").absoluteString());
    ASSERT_TRUE(content->networkRequired());
    UIImageViewShared::networkQueue()->setSuspended(true);
    setCardContent(view, content, false, recordCard("remote"));
    EXPECT_EQ(UIImageViewShared::networkQueue()->operationCount(), 1u);
    EXPECT_EQ(UIImageViewShared::operationQueue()->operationCount(), 0u);

    // A URL load for the same view before the render's apply step: only the URL load shows.
    setImageAtURL(view, server.url("/img/red70.png"), false, record("url"));
    UIImageViewShared::networkQueue()->setSuspended(false);
    ASSERT_TRUE(waitFor([&] { return !completions.empty(); }));
    settle();
    EXPECT_EQ(completions, std::vector<std::string>{"url image"});
    EXPECT_EQ(redOf(view->image()), 70);
    EXPECT_EQ(server.hits("/img/red90.png"), 0);
}

}  // namespace
