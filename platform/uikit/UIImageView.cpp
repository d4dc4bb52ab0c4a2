/*
 * Picks the image a view shows at the moment and draws it fitted to the content mode. No frame
 * counter is kept: starting an animation stores the clock's time, and the frame shown and the
 * frame interval are both worked out from the time elapsed since. Both ask playingFrames what is
 * playing, so they agree.
 */
#include "uikit/UIImageView.h"

#include <cmath>

#include "foundation/Clock.h"
#include "graphics/UIGraphics.h"
#include "uikit/UIKitInternal.h"

UIImageView::UIImageView() : UIImageView(CGRectZero) {}

UIImageView::UIImageView(CGRect frame) : UIView(frame) {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

UIImageView::UIImageView(std::shared_ptr<UIImage> image, std::shared_ptr<UIImage> highlightedImage)
    : UIImageView(CGRectZero) {
    // The size is read here because image is moved from below.
    if (image) setFrame({CGPointZero, image->size()});
    highlightedImage_ = std::move(highlightedImage);
    setImage(std::move(image));
}

void UIImageView::setImage(std::shared_ptr<UIImage> image) {
    // Setting the same image again does not restart its animation.
    if (image == image_) return;
    image_ = std::move(image);
    bool animatedImage = image_ && !image_->images().empty();
    if (animatedImage) startAnimating();
    else if (animationImages_.empty()) animating_ = false;
    setNeedsDisplay();
    invalidateIntrinsicContentSize();
}

void UIImageView::setHighlightedImage(std::shared_ptr<UIImage> image) {
    highlightedImage_ = std::move(image);
    setNeedsDisplay();
}

void UIImageView::setAnimationImages(std::vector<std::shared_ptr<UIImage>> images) {
    animationImages_ = std::move(images);
    if (animationImages_.empty() && !(image_ && !image_->images().empty())) animating_ = false;
}

void UIImageView::startAnimating() {
    animating_ = true;
    animationStart_ = Clock::current().monotonicNow();
    setNeedsDisplay();
}

void UIImageView::stopAnimating() {
    animating_ = false;
    setNeedsDisplay();
}

// Animation images win over the frames of an animated image. Without a positive duration a cycle
// runs at 30 frames a second, so 15 frames take 0.5 s.
bool UIImageView::playingFrames(const std::vector<std::shared_ptr<UIImage>>*& frames, double& duration) const {
    frames = nullptr;
    duration = 0;
    if (animating_ && !animationImages_.empty()) {
        frames = &animationImages_;
        duration = animationDuration_ > 0 ? animationDuration_ : animationImages_.size() / 30.0;
    } else if (animating_ && image_ && !image_->images().empty()) {
        frames = &image_->images();
        duration = image_->duration() > 0 ? image_->duration() : image_->images().size() / 30.0;
    }
    return frames && duration > 0;
}

double UIImageView::clockFrameInterval() const {
    const std::vector<std::shared_ptr<UIImage>>* frames;
    double duration;
    if (!playingFrames(frames, duration)) return 0;
    double elapsed = Clock::current().monotonicNow() - animationStart_;
    if (repeatCount_ > 0 && elapsed / duration >= double(repeatCount_)) return 0;
    return duration / double(frames->size());
}

std::shared_ptr<UIImage> UIImageView::displayedImage() const {
    const std::vector<std::shared_ptr<UIImage>>* frames;
    double duration;
    if (playingFrames(frames, duration)) {
        double elapsed = Clock::current().monotonicNow() - animationStart_;
        double cycles = elapsed / duration;
        std::size_t n = frames->size();
        std::size_t index;
        if (repeatCount_ > 0 && cycles >= double(repeatCount_)) index = n - 1;
        else index = static_cast<std::size_t>(std::fmod(elapsed, duration) / duration * double(n)) % n;
        return (*frames)[index];
    }
    if (highlighted_ && highlightedImage_) return highlightedImage_;
    return image_;
}

CGSize UIImageView::sizeThatFits(CGSize) const { return image_ ? image_->size() : CGSizeZero; }

CGSize UIImageView::intrinsicContentSize() const {
    if (!image_) return {UIViewNoIntrinsicMetric, UIViewNoIntrinsicMetric};
    return image_->size();
}

void UIImageView::drawRect(CGRect) {
    auto image = displayedImage();
    if (!image) return;
    CGSize size = image->size();
    // An image without area has no proportions to fit, so nothing is drawn.
    if (size.width <= 0 || size.height <= 0) return;
    image->drawInRect(zdContentRect(size, bounds(), contentMode()));
}
