#include "ui/Core/UIImageView+Loading.h"

#include <climits>
#include <cmath>
#include <map>

#include "dispatch/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "net/NSURLError.h"
#include "uikit/UIScreen.h"
#include "util/DownloadLimits.h"
#include "util/NSURL+Resource.h"
#include "util/ResourceDiskCache.h"
#include "util/ResourceDownload.h"
#include "util/ResourceDownloadFailures.h"

namespace {

// The application's memory-warning notification, observed by name.
constexpr std::string_view kMemoryWarningNotification = "UIApplicationDidReceiveMemoryWarningNotification";
// The service's notice that the network is back (reachable again, or a call got an answer after one met no
// network), observed by name: pictures that failed for the network are asked for again.
constexpr std::string_view kNetworkReturnNotification = "ServiceManagerDidChangeReachabilityNotification";
constexpr std::string_view kSpinnerKey = "zd.imageView.activitySpinner";
// The addresses whose pictures the limits refused in this view (its size, a reply too large, its work): the same
// bytes would be refused again, so the view does not ask for them again in its life.
constexpr std::string_view kRefusedKey = "zd.imageView.refusedPictures";
constexpr double kCrossDissolveDuration = 0.4;

std::shared_ptr<NSOperationQueue> makeQueue(const char* name, int maxConcurrent) {
    auto queue = NSOperationQueue::create(name);
    queue->setMaxConcurrentOperationCount(maxConcurrent);
    return queue;
}

// The spinner's animated image for the screen's scale, decoded once.
std::shared_ptr<UIImage> spinnerImage() {
    static std::map<bool, std::shared_ptr<UIImage>> images;  // main thread only
    bool retina = UIScreen::mainScreen()->scale() >= 2;
    auto found = images.find(retina);
    if (found != images.end()) return found->second;
    const char* name = retina ? "loader@2x.gif" : "loader.gif";
    std::shared_ptr<UIImage> image;
    if (auto path = NSBundle::mainBundle()->pathForResource(name, ""))
        if (auto data = NSFileManager::defaultManager().contentsAtPath(*path))
            image = UIImage::animatedImageWithGIFData(*data, retina ? 2 : 1);
    if (!image) ZDLogError("the loading spinner {} is missing from the bundle or does not decode", name);
    images[retina] = image;
    return image;
}

}  // namespace

// ---- The memory cache

std::shared_ptr<UIImageViewCache> UIImageViewCache::create(std::size_t totalCostLimit) {
    auto cache = std::make_shared<UIImageViewCache>();
    cache->setTotalCostLimit(totalCostLimit);
    NSNotificationCenter::defaultCenter().addObserver(cache, kMemoryWarningNotification,
                                                      &UIImageViewCache::applicationDidReceiveMemoryWarning);
    return cache;
}

UIImageViewCache::UIImageViewCache() = default;

UIImageViewCache::~UIImageViewCache() {
    NSNotificationCenter::defaultCenter().removeObserver(dynamic_cast<const void*>(this));
}

std::size_t UIImageViewCache::costOfImage(const UIImage& image) {
    std::size_t cost = 0;
    if (image.images().empty()) {
        if (const auto& bitmap = image.CGImage()) cost = bitmap->bytesPerRow() * static_cast<std::size_t>(bitmap->height());
    } else {
        for (const auto& frame : image.images())
            if (frame) cost += costOfImage(*frame);
    }
    return cost > 0 ? cost : 1;
}

std::shared_ptr<UIImage> UIImageViewCache::cachedImageAtURL(const NSURL& url) { return cachedImageAtURL(url, 0, 0); }

std::shared_ptr<UIImage> UIImageViewCache::cachedImageAtURL(const NSURL& url, int fitWidth, int fitHeight) {
    const std::string& key = url.absoluteString();
    if (key.empty()) return nullptr;
    std::lock_guard guard(lock_);
    auto found = cachedImages_.find(key);
    if (found == cachedImages_.end()) return nullptr;
    if (found->second->servesWidth < fitWidth || found->second->servesHeight < fitHeight) return nullptr;
    recent_.splice(recent_.begin(), recent_, found->second);
    return found->second->image;
}

void UIImageViewCache::setCachedImage(std::shared_ptr<UIImage> image, const NSURL& url) {
    setCachedImage(std::move(image), url, INT_MAX, INT_MAX);
}

void UIImageViewCache::setCachedImage(std::shared_ptr<UIImage> image, const NSURL& url, int servesWidth,
                                      int servesHeight) {
    const std::string& key = url.absoluteString();
    if (key.empty()) return;
    std::lock_guard guard(lock_);
    if (auto found = cachedImages_.find(key); found != cachedImages_.end()) {
        totalCost_ -= found->second->cost;
        recent_.erase(found->second);
        cachedImages_.erase(found);
    }
    if (!image) return;
    std::size_t cost = costOfImage(*image);
    recent_.push_front(Entry{key, std::move(image), cost, servesWidth, servesHeight});
    cachedImages_[key] = recent_.begin();
    totalCost_ += cost;
    trimLocked();
}

void UIImageViewCache::applicationDidReceiveMemoryWarning(const NSNotification&) {
    std::lock_guard guard(lock_);
    recent_.clear();
    cachedImages_.clear();
    totalCost_ = 0;
}

std::size_t UIImageViewCache::totalCostLimit() const {
    std::lock_guard guard(lock_);
    return totalCostLimit_;
}

void UIImageViewCache::setTotalCostLimit(std::size_t limit) {
    std::lock_guard guard(lock_);
    totalCostLimit_ = limit;
    trimLocked();
}

std::size_t UIImageViewCache::count() const {
    std::lock_guard guard(lock_);
    return cachedImages_.size();
}

std::size_t UIImageViewCache::totalCost() const {
    std::lock_guard guard(lock_);
    return totalCost_;
}

void UIImageViewCache::trimLocked() {
    // An image larger than the whole limit does not stay either.
    while (totalCost_ > totalCostLimit_ && !recent_.empty()) {
        const Entry& oldest = recent_.back();
        totalCost_ -= oldest.cost;
        cachedImages_.erase(oldest.key);
        recent_.pop_back();
    }
}

// ---- Shared values

std::shared_ptr<NSOperationQueue> UIImageViewShared::operationQueue() {
    // Never destroyed: a worker may still be waiting for the main thread when the process ends.
    static auto* queue = new std::shared_ptr<NSOperationQueue>(makeQueue("imageView.operationQueue", 12));
    return *queue;
}

std::shared_ptr<NSOperationQueue> UIImageViewShared::networkQueue() {
    static auto* queue = [] {
        // Downloads fail only once the queue exists: the network's return is followed from then on (the token is
        // kept for the process, as the queue is).
        static auto* token = new std::shared_ptr<NSObject>(NSNotificationCenter::defaultCenter().addObserverForName(
            kNetworkReturnNotification, nullptr, nullptr,
            [](const NSNotification&) { ResourceDownloadFailures::shared().networkReturned(); }));
        (void)token;
        return new std::shared_ptr<NSOperationQueue>(makeQueue("imageView.networkQueue", 3));
    }();
    return *queue;
}

std::shared_ptr<UIImageViewCache> UIImageViewShared::imageCache() {
    static auto* cache = new std::shared_ptr<UIImageViewCache>(UIImageViewCache::create());
    return *cache;
}

// ---- Views

ImageIO::DecodeLimits pictureDecodeLimits(CGSize points) {
    if (points.width > 0 && points.height > 0) {
        // A view often takes its final size when it is laid out, after its picture was asked for (rows are
        // built 320 points wide and stretched to the screen): the picture has room to grow by half.
        points.width *= 1.5f;
        points.height *= 1.5f;
    } else {
        points = UIScreen::mainScreen()->bounds().size;
    }
    const CGFloat scale = UIScreen::mainScreen()->scale();
    auto pixels = [scale](CGFloat length) {
        return static_cast<int>(std::min<double>(std::ceil(static_cast<double>(length * scale)), CGImage::kMaxDimension));
    };
    ImageIO::DecodeLimits limits;
    limits.fitWidth = pixels(points.width);
    limits.fitHeight = pixels(points.height);
    limits.maxPixels = download_limits::kPicturePixels;
    return limits;
}

namespace {

// A picture decoded reduced serves views up to the pixels it was decoded for; a whole one serves every view.
void cacheDecoded(const std::shared_ptr<UIImage>& image, const NSURL& url, const ImageIO::DecodeLimits& limits,
                  const ImageIO::DecodeInfo& info) {
    const bool whole = !image || !image->CGImage() || image->CGImage()->width() >= info.width;
    UIImageViewShared::imageCache()->setCachedImage(image, url, whole ? INT_MAX : limits.fitWidth,
                                                    whole ? INT_MAX : limits.fitHeight);
}

// The addresses refused in a view, each with the error of its refusal (none for a picture the decoder refused).
using RefusedPictures = std::map<std::string, std::optional<NSError>>;

bool refusedIn(const UIImageView& imageView, const NSURL& url, std::optional<NSError>* error) {
    auto refused = imageView.associated<RefusedPictures>(kRefusedKey);
    if (!refused) return false;
    auto found = refused->find(url.absoluteString());
    if (found == refused->end()) return false;
    *error = found->second;
    return true;
}

void noteRefusedIn(UIImageView& imageView, const NSURL& url, const std::optional<NSError>& error) {
    auto refused = imageView.associated<RefusedPictures>(kRefusedKey).value_or(RefusedPictures());
    refused[url.absoluteString()] = error;
    imageView.setAssociated(kRefusedKey, std::move(refused));
}

}  // namespace

void cancelImageLoads(const UIImageView& imageView) {
    for (const auto& queue : {UIImageViewShared::operationQueue(), UIImageViewShared::networkQueue()}) {
        for (const auto& operation : queue->operations()) {
            auto load = std::dynamic_pointer_cast<UIImageViewOperation>(operation);
            if (load && load->imageView().get() == &imageView) load->cancel();
        }
    }
}

void setImage(const std::shared_ptr<UIImageView>& imageView, std::shared_ptr<UIImage> image, bool animated,
              std::function<void()> completionHandler) {
    if (!imageView) return;
    if (!animated) {
        imageView->setImage(std::move(image));
        if (completionHandler) completionHandler();
        return;
    }
    UIView::transitionWithView(
        imageView, kCrossDissolveDuration, UIViewAnimationOptionTransitionCrossDissolve,
        [imageView, image = std::move(image)] { imageView->setImage(image); },
        [handler = std::move(completionHandler)](bool) {
            if (handler) handler();
        });
}

std::shared_ptr<UIImageView> activitySpinner(const UIImageView& imageView) {
    auto spinner = imageView.associated<std::weak_ptr<UIImageView>>(kSpinnerKey).value_or(std::weak_ptr<UIImageView>()).lock();
    if (spinner && spinner->superviewPointer() == &imageView) return spinner;
    return nullptr;
}

void setActivityAnimated(const std::shared_ptr<UIImageView>& imageView, bool animated) {
    if (!imageView) return;
    auto spinner = activitySpinner(*imageView);
    if (!animated) {
        if (spinner) spinner->removeFromSuperview();
        imageView->removeAssociated(kSpinnerKey);
        return;
    }
    if (!spinner) {
        auto image = spinnerImage();
        if (!image) return;
        spinner = std::make_shared<UIImageView>(image);
        spinner->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
                                     UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin);
        CGRect bounds = imageView->bounds();
        spinner->setCenter(CGPointMake(bounds.size.width / 2, bounds.size.height / 2));
        spinner->setTag(UIImageViewActivityTag);
        imageView->addSubview(spinner);
        imageView->setAssociated<std::weak_ptr<UIImageView>>(kSpinnerKey, spinner);
    }
    imageView->bringSubviewToFront(spinner);
}

void setImageAtURL(const std::shared_ptr<UIImageView>& imageView, const std::optional<NSURL>& url, bool animation,
                   UIImageViewLoadCompletion completion) {
    if (!imageView) return;
    // Whatever the view waited for is no longer wanted, also when it is told to show nothing.
    cancelImageLoads(*imageView);
    if (!url) {
        setActivityAnimated(imageView, false);
        imageView->setImage(nullptr);
        if (completion) completion(imageView, nullptr, std::nullopt);
        return;
    }

    auto cache = UIImageViewShared::imageCache();
    std::optional<std::string> path = cachedResourcePath(*url);
    const ImageIO::DecodeLimits limits = pictureDecodeLimits(imageView->bounds().size);
    if (auto cached = cache->cachedImageAtURL(*url, limits.fitWidth, limits.fitHeight)) {
        setActivityAnimated(imageView, false);
        setImage(imageView, cached, false);
        if (completion) completion(imageView, cached, std::nullopt);
        return;
    }

    bool onDisk = path && NSFileManager::defaultManager().fileExistsAtPath(*path);
    // A picture the limits refused in this view, or one that failed and is still within its wait, is answered
    // at once by its failure: a server that fails or drips does not get a new connection each time a cell
    // shows it again.
    std::optional<NSError> remembered;
    if (refusedIn(*imageView, *url, &remembered) ||
        (!onDisk && ResourceDownloadFailures::shared().waiting(*url, &remembered))) {
        setActivityAnimated(imageView, false);
        setImage(imageView, nullptr, false);
        if (completion) completion(imageView, nullptr, remembered);
        return;
    }
    setActivityAnimated(imageView, animation);
    setImage(imageView, nullptr, false);

    auto operation = std::make_shared<UIImageViewOperation>();
    operation->setImageView(imageView);
    std::weak_ptr<UIImageViewOperation> weakOperation = operation;

    // The main-thread end of a load: nothing happens once a later call for the view has cancelled it.
    auto apply = [weakOperation, imageView, url = *url, completion, limits](const std::shared_ptr<UIImage>& image,
                                                                             const ImageIO::DecodeInfo& info,
                                                                             const std::optional<NSError>& error) {
        auto op = weakOperation.lock();
        if (!op || op->isCancelled()) return;
        if (info.refused || (error && error->code == NSURLErrorDataLengthExceedsMaximum))
            noteRefusedIn(*imageView, url, error);
        setActivityAnimated(imageView, false);
        cacheDecoded(image, url, limits, info);
        setImage(imageView, image, true, [imageView, image, error, completion] {
            if (completion) completion(imageView, image, error);
        });
    };

    if (onDisk) {
        operation->addExecutionBlock([weakOperation, path = *path, url = *url, apply, limits] {
            ImageIO::DecodeInfo info;
            auto image = UIImage::imageWithContentsOfFile(path, limits, &info);
            if (image) ResourceDiskCache::shared().noteUse(path);
            cacheDecoded(image, url, limits, info);
            auto op = weakOperation.lock();
            if (!op || op->isCancelled()) return;
            DispatchQueue::main()->sync([&] { apply(image, info, std::nullopt); });
        });
        UIImageViewShared::operationQueue()->addOperation(operation);
    } else {
        operation->addExecutionBlock([weakOperation, path, url = *url, apply, limits] {
            std::shared_ptr<UIImage> image;
            ImageIO::DecodeInfo info;
            std::optional<NSError> error;
            NSError readError;
            if (auto data = resource_download::download(url, &readError)) {
                image = UIImage::imageWithData(*data, 1, limits, &info);
                // Only a complete reply that is an image goes to the disk cache.
                NSError writeError;
                if (image && path && !ResourceDiskCache::shared().write(*path, *data, &writeError))
                    ZDLogError("could not cache the image of a URL: {}", writeError.localizedDescription());
            } else {
                error = readError;
            }
            if (image)
                ResourceDownloadFailures::shared().succeeded(url);
            else
                ResourceDownloadFailures::shared().failed(url, error);
            auto op = weakOperation.lock();
            if (!op || op->isCancelled()) return;
            DispatchQueue::main()->sync([&] { apply(image, info, error); });
        });
        UIImageViewShared::networkQueue()->addOperation(operation);
    }
}
