#pragma once
// UIImageView: shows an image in its content mode (scale to fill by default). An animated image (GIF
// frames, animatedImageWithImages) or a list of animation images plays while animating, the frame chosen
// from the clock; an animated image starts animating when it is set. Highlighted shows the highlighted
// image when there is one. Takes no touches by default.
#include <memory>
#include <vector>

#include "graphics/UIImage.h"
#include "uikit/UIView.h"

class UIImageView : public UIView {
public:
    UIImageView();
    explicit UIImageView(CGRect frame);
    // Sized to the image.
    explicit UIImageView(std::shared_ptr<UIImage> image, std::shared_ptr<UIImage> highlightedImage = nullptr);

    const std::shared_ptr<UIImage>& image() const { return image_; }
    virtual void setImage(std::shared_ptr<UIImage> image);
    const std::shared_ptr<UIImage>& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(std::shared_ptr<UIImage> image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h) { highlighted_ = h; }

    const std::vector<std::shared_ptr<UIImage>>& animationImages() const { return animationImages_; }
    void setAnimationImages(std::vector<std::shared_ptr<UIImage>> images);
    double animationDuration() const { return animationDuration_; }
    void setAnimationDuration(double d) { animationDuration_ = d; }
    NSInteger animationRepeatCount() const { return repeatCount_; }
    void setAnimationRepeatCount(NSInteger n) { repeatCount_ = n; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }

    // The image being shown now (a frame of an animation while it plays).
    std::shared_ptr<UIImage> displayedImage() const;

    CGSize sizeThatFits(CGSize size) const override;
    CGSize intrinsicContentSize() const override;
    void drawRect(CGRect rect) override;
    // A frame's time while an animation plays, 0 otherwise (or once a counted animation has ended).
    double clockFrameInterval() const override;

private:
    // The frames that play and the time one cycle of them takes; false when none play.
    bool playingFrames(const std::vector<std::shared_ptr<UIImage>>*& frames, double& duration) const;
    std::shared_ptr<UIImage> image_;
    std::shared_ptr<UIImage> highlightedImage_;
    bool highlighted_ = false;
    std::vector<std::shared_ptr<UIImage>> animationImages_;
    double animationDuration_ = 0;
    NSInteger repeatCount_ = 0;
    bool animating_ = false;
    double animationStart_ = 0;
};
