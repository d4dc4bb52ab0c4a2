#pragma once
// CameraCropView: the overlay both screens of the card-photo flow lay over the picture. It draws a window
// with rounded corners and a light border and dims everything around it; the preview cuts the photo out along
// windowRect. While editable, one finger moves the window, a pinch scales it and a round handle at its
// top-right corner resizes it; otherwise none of its gestures begins, and once editing was switched off the
// view takes no touches at all.
#include <memory>
#include <optional>

#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIView.h"

class UIButton;
class UIColor;
class UIEvent;
class UIImage;

class CameraCropView : public UIView, public UIGestureRecognizerDelegate {
public:
    // Made with its gestures (the view has to be shared to be their target).
    static std::shared_ptr<CameraCropView> make(CGRect frame = CGRectZero);

    explicit CameraCropView(CGRect frame);

    const std::shared_ptr<UIColor>& cropBorderColor() const { return cropBorderColor_; }
    // Shows at the next redraw.
    void setCropBorderColor(std::shared_ptr<UIColor> color) { cropBorderColor_ = std::move(color); }
    CGRect cropRect() const { return cropRect_; }
    // An empty rectangle stands for the default window. Every assignment redraws and lays out again.
    void setCropRect(CGRect rect);
    bool editable() const { return editable_; }
    void setEditable(bool editable);
    // cropRect when it is not empty, else 280 × 175 points centred in the view.
    CGRect windowRect() const;
    const std::shared_ptr<UIButton>& boundsButton() const { return boundsButton_; }

    void layoutSubviews() override;
    void drawRect(CGRect rect) override;

    // The corner handle's drag (inside and outside it).
    void boundsButtonTouchDrag(UIButton& sender, UIEvent* event);
    void panRecognized(UIPanGestureRecognizer& recognizer);
    void pinchRecognized(UIPinchGestureRecognizer& recognizer);
    bool gestureRecognizerShouldBegin(UIGestureRecognizer& recognizer) override;

    // The window's width limits and proportions, as fractions of the view's width.
    static constexpr CGFloat kAspectScale = 0.625;
    static constexpr CGFloat kMinimumScale = 0.3;
    static constexpr CGFloat kMaximumScale = 0.95;

private:
    void configure();
    // The handle's image: a disc of the background colour ringed with the border colour.
    static std::shared_ptr<UIImage> thumbImage(CGSize size, const std::shared_ptr<UIColor>& backgroundColor,
                                               const std::shared_ptr<UIColor>& borderColor, CGFloat lineWidth = 1.0);

    std::shared_ptr<UIColor> cropBorderColor_;
    std::shared_ptr<UIColor> fillColor_;
    CGFloat lineWidth_ = 2.0;
    CGFloat radius_ = 8.0;
    CGRect cropRect_ = CGRectZero;
    bool editable_ = false;
    std::shared_ptr<UIButton> boundsButton_;
    // The pinch's scale at its previous report, between two reports of one pinch.
    std::optional<CGFloat> lastPinchScale_;
};
