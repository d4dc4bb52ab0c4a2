#pragma once
// Loading images into image views without blocking the main thread. A view asked for the image of a URL
// shows it at once when the memory cache has it; otherwise it goes blank (with the loading spinner when
// asked), and a queued operation decodes the URL's file in the resource cache, or downloads it, and hands
// the image back to the main thread, where it cross-dissolves in. A later request for the same view
// cancels the earlier one, so a reused table cell never shows an older row's image. The card-image loader
// (UIImageView+CardContent.h) shares the queues, the per-view operations, the spinner and the setter.
//
// The two queues are shared by every image view: "imageView.operationQueue" (at most 12 at once) decodes
// files already on disk, "imageView.networkQueue" (at most 3) downloads. A download is kept in the resource
// cache only when it was a complete successful reply that decodes as an image. A picture is decoded for the
// view it is shown in (pictureDecodeLimits): reduced to the view's pixels, refused past the pixel budget of a
// picture from outside. The memory cache holds decoded images by URL, the least recently used leaving first
// once their pixels pass the cache's limit, and empties on a memory warning; a reduced image serves views no
// larger than the one it was decoded for. A picture that failed to download or decode is not asked for again
// before a wait that grows with its failures (ResourceDownloadFailures), and a view does not ask again in its
// life for a picture the limits refused in it (too large a reply, its size, its work): meanwhile a load of it
// fails at once with the failure remembered. A failure of the network waits only until the network is back (the
// service's ServiceManagerDidChangeReachabilityNotification, observed by name, tells of it too), and none while
// the network is unreachable. Entry points are called on the main thread.
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "dispatch/NSOperationQueue.h"
#include "foundation/NSError.h"
#include "foundation/NSLock.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSURL.h"
#include "graphics/UIImage.h"
#include "uikit/UIImageView.h"

// One queued load for an image view. The view is referred to weakly only so that a later load into the
// same view can find and cancel this one; the operation's block holds the view itself.
class UIImageViewOperation : public NSBlockOperation {
public:
    UIImageViewOperation() = default;
    std::shared_ptr<UIImageView> imageView() const { return imageView_.lock(); }
    void setImageView(const std::shared_ptr<UIImageView>& view) { imageView_ = view; }

private:
    std::weak_ptr<UIImageView> imageView_;
};

// The memory cache of decoded images, keyed by the URL's absolute string (an empty one is never stored or
// served). Thread-safe: each operation takes the lock for one dictionary step.
class UIImageViewCache : public NSObject {
public:
    // Bytes of decoded pixels kept before the least recently used images leave.
    static constexpr std::size_t kDefaultTotalCostLimit = 64u << 20;

    // A cache that empties itself on UIApplicationDidReceiveMemoryWarningNotification from any sender.
    static std::shared_ptr<UIImageViewCache> create(std::size_t totalCostLimit = kDefaultTotalCostLimit);
    UIImageViewCache();
    ~UIImageViewCache() override;

    std::shared_ptr<UIImage> cachedImageAtURL(const NSURL& url);
    // The same, only when the image serves a view of fitWidth × fitHeight pixels.
    std::shared_ptr<UIImage> cachedImageAtURL(const NSURL& url, int fitWidth, int fitHeight);
    // Stores the image for the URL; no image removes the URL's entry. An image decoded reduced names the pixels
    // it was decoded for, the largest view it serves.
    void setCachedImage(std::shared_ptr<UIImage> image, const NSURL& url);
    void setCachedImage(std::shared_ptr<UIImage> image, const NSURL& url, int servesWidth, int servesHeight);
    void applicationDidReceiveMemoryWarning(const NSNotification& notification);

    std::size_t totalCostLimit() const;
    // A lower limit drops the least recently used images at once.
    void setTotalCostLimit(std::size_t limit);
    std::size_t count() const;
    std::size_t totalCost() const;
    // The bytes an image's pixels take (every frame of an animated one).
    static std::size_t costOfImage(const UIImage& image);

private:
    struct Entry {
        std::string key;
        std::shared_ptr<UIImage> image;
        std::size_t cost;
        int servesWidth;
        int servesHeight;
    };
    void trimLocked();

    mutable NSLock lock_;
    std::list<Entry> recent_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> cachedImages_;
    std::size_t totalCost_ = 0;
    std::size_t totalCostLimit_ = kDefaultTotalCostLimit;
};

// The values every image view shares, made once on first use and kept for the life of the process.
struct UIImageViewShared {
    static std::shared_ptr<NSOperationQueue> operationQueue();
    static std::shared_ptr<NSOperationQueue> networkQueue();
    static std::shared_ptr<UIImageViewCache> imageCache();
};

// The limits a picture from outside is decoded within when shown on `points` at the main screen's scale:
// reduced to cover those pixels with room for the view to grow by half when it is laid out, refused past
// download_limits::kPicturePixels. An empty size stands for the whole screen, the largest a picture is shown at.
ImageIO::DecodeLimits pictureDecodeLimits(CGSize points);

// The view's tag of the loading spinner.
inline constexpr NSInteger UIImageViewActivityTag = 1024;

using UIImageViewLoadCompletion = std::function<void(const std::shared_ptr<UIImageView>& imageView,
                                                     const std::shared_ptr<UIImage>& image,
                                                     const std::optional<NSError>& error)>;

// Shows the image of the URL. No URL: the view shows no image and the completion runs at once. A memory
// hit: shown at once, the completion before the call returns. Otherwise the view goes blank (spinner when
// `animation`) and the completion runs when the image has faded in, with the image (none when nothing
// decodes) and the error of a failed download. A picture still within the wait after its failure, or refused in
// this view before, is not asked for: no image, and the completion at once with the error remembered (none for a
// reply that was no picture). A load cancelled by a later call for the same view changes nothing and never calls
// its completion.
void setImageAtURL(const std::shared_ptr<UIImageView>& imageView, const std::optional<NSURL>& url,
                   bool animation = false, UIImageViewLoadCompletion completion = nullptr);

// Sets the image, animated with a 0.4-second cross-dissolve on the clock (the handler runs when it ends),
// or at once (the handler runs at once).
void setImage(const std::shared_ptr<UIImageView>& imageView, std::shared_ptr<UIImage> image, bool animated,
              std::function<void()> completionHandler = nullptr);

// Shows the animated loading spinner centred over the view ("loader.gif", "loader@2x.gif" on screens of
// scale 2 or more), or removes it. Showing it twice keeps one spinner, brought to the front.
void setActivityAnimated(const std::shared_ptr<UIImageView>& imageView, bool animated);
// The spinner the view shows, if any (the view's own, whatever else carries its tag).
std::shared_ptr<UIImageView> activitySpinner(const UIImageView& imageView);

// Cancels the view's queued loads on both queues (URL loads and card renders alike).
void cancelImageLoads(const UIImageView& imageView);
