/*
 * The view keeps one piece of geometry, cropRect_, and everything else is worked out from it
 * through windowRect: the drawing, the handle's place and the hit tests. Pan, pinch and handle
 * drag each read the current window, compute a new one within their limits and store it with
 * setCropRect, which asks for a redraw and a layout. The two gestures start only when
 * gestureRecognizerShouldBegin agrees, while the handle is a button with its own drag events.
 * Instances have to come from make, since the gestures need a shared owner.
 */
#include "barcode/CameraCropView.h"

#include <algorithm>

#include "graphics/UIColor.h"
#include "graphics/UIGraphics.h"
#include "graphics/UIImage.h"
#include "uikit/UIButton.h"
#include "uikit/UIEvent.h"

namespace {

// Starting at the middle of the left edge leaves a straight run before the first arc, so all four
// corners come out alike. The outline is added to the current path without beginning a new one;
// drawRect relies on that to combine it with a rectangle.
void addWindowOutline(CGContext& c, CGRect r, CGFloat radius) {
    c.moveToPoint(CGRectGetMinX(r), CGRectGetMidY(r));
    c.addArcToPoint(CGRectGetMinX(r), CGRectGetMinY(r), CGRectGetMidX(r), CGRectGetMinY(r), radius);
    c.addArcToPoint(CGRectGetMaxX(r), CGRectGetMinY(r), CGRectGetMaxX(r), CGRectGetMidY(r), radius);
    c.addArcToPoint(CGRectGetMaxX(r), CGRectGetMaxY(r), CGRectGetMidX(r), CGRectGetMaxY(r), radius);
    c.addArcToPoint(CGRectGetMinX(r), CGRectGetMaxY(r), CGRectGetMinX(r), CGRectGetMidY(r), radius);
    c.closePath();
}

}  // namespace

std::shared_ptr<CameraCropView> CameraCropView::make(CGRect frame) {
    auto view = std::make_shared<CameraCropView>(frame);
    // This cannot move into the constructor: shared_from_this works only once a shared_ptr owns
    // the object.
    view->configure();
    return view;
}

CameraCropView::CameraCropView(CGRect frame)
    : UIView(frame),
      cropBorderColor_(UIColor::colorWithRed(1.0, 1.0, 1.0, 0.8)),
      fillColor_(UIColor::colorWithRed(0, 0, 0, 0.7)) {}

void CameraCropView::configure() {
    setBackgroundColor(UIColor::clearColor());
    // The default window depends on the bounds, so a change of size has to draw again instead of
    // stretching the old picture.
    setContentMode(UIViewContentMode::Redraw);
    auto self = std::static_pointer_cast<CameraCropView>(shared_from_this());
    auto pan = UIGestureRecognizer::make<UIPanGestureRecognizer>(self, &CameraCropView::panRecognized);
    pan->setDelegate(self);
    addGestureRecognizer(pan);
    auto pinch = UIGestureRecognizer::make<UIPinchGestureRecognizer>(self, &CameraCropView::pinchRecognized);
    pinch->setDelegate(self);
    addGestureRecognizer(pinch);
}

void CameraCropView::setCropRect(CGRect rect) {
    cropRect_ = rect;
    setNeedsDisplay();
    setNeedsLayout();
}

// In a 320 × 480 view the default is (20, 152.5, 280, 175). It is not stored, so it stays centred
// when the bounds change, until a gesture or a caller sets a real rectangle.
CGRect CameraCropView::windowRect() const {
    if (!CGRectIsEmpty(cropRect_)) return cropRect_;
    CGRect b = bounds();
    return CGRectMake(b.size.width / 2 - 140, b.size.height / 2 - 87.5, 280, 175);
}

void CameraCropView::setEditable(bool editable) {
    editable_ = editable;
    if (editable) {
        setUserInteractionEnabled(true);
        if (!boundsButton_) {
            // The colours swap roles here: the light border colour fills the disc and the dark
            // dimming colour rings it.
            auto image = thumbImage(CGSizeMake(24, 24), cropBorderColor_, fillColor_, 1.0);
            auto button = UIButton::buttonWithType(UIButtonType::Custom);
            // The button is larger than its 24-point image to give the finger more room. Its
            // origin does not matter, as layoutSubviews centres it on the corner.
            button->setFrame(CGRectMake(0, 0, 44, 44));
            button->setImage(image, UIControlStateNormal);
            auto self = std::static_pointer_cast<CameraCropView>(shared_from_this());
            button->addTarget(self, &CameraCropView::boundsButtonTouchDrag,
                              UIControlEventTouchDragInside | UIControlEventTouchDragOutside);
            boundsButton_ = button;
            addSubview(button);
            setNeedsLayout();
        } else if (boundsButton_->superviewPointer() != this) {
            // Editing switched on again shows the kept handle again.
            addSubview(boundsButton_);
            setNeedsLayout();
        }
    } else {
        setUserInteractionEnabled(false);
        // The handle leaves the view but boundsButton_ keeps it, so later code has to check its
        // superview, not just the pointer.
        if (boundsButton_) boundsButton_->removeFromSuperview();
    }
}

std::shared_ptr<UIImage> CameraCropView::thumbImage(CGSize size, const std::shared_ptr<UIColor>& backgroundColor,
                                                    const std::shared_ptr<UIColor>& borderColor, CGFloat lineWidth) {
    UIGraphicsBeginImageContextWithOptions(size, false, 0);
    std::shared_ptr<UIImage> image;
    if (auto c = UIGraphicsGetCurrentContext()) {
        c->setFillColor(backgroundColor->CGColor());
        c->setStrokeColor(borderColor->CGColor());
        c->setLineWidth(lineWidth);
        c->beginPath();
        c->addEllipseInRect(CGRectMake(lineWidth / 2, lineWidth / 2, size.width - lineWidth, size.height - lineWidth));
        c->drawPath(kCGPathFillStroke);
        image = UIGraphicsGetImageFromCurrentImageContext();
    }
    UIGraphicsEndImageContext();
    return image;
}

void CameraCropView::layoutSubviews() {
    UIView::layoutSubviews();
    if (boundsButton_) {
        CGRect w = windowRect();
        boundsButton_->setCenter(CGPointMake(CGRectGetMaxX(w), CGRectGetMinY(w)));
    }
}

void CameraCropView::drawRect(CGRect) {
    auto c = UIGraphicsGetCurrentContext();
    if (!c) return;
    CGRect w = windowRect();
    c->beginPath();
    addWindowOutline(*c, w, radius_);
    c->setStrokeColor(cropBorderColor_->CGColor());
    c->setLineWidth(lineWidth_);
    c->strokePath();

    // The dimming goes over the border's outer half.
    c->saveGState();
    c->beginPath();
    c->addRect(c->getClipBoundingBox());
    addWindowOutline(*c, w, radius_);
    // By the even-odd rule a point inside the window lies within both shapes and is left out, so
    // the fill reaches only the surroundings. The clip lasts until restoreGState.
    c->eoClip();
    c->setFillColor(fillColor_->CGColor());
    c->fillRect(bounds());
    c->restoreGState();
}

void CameraCropView::boundsButtonTouchDrag(UIButton&, UIEvent* event) {
    if (!event || event->allTouches().empty()) return;
    CGPoint p = event->allTouches().front()->locationInView(this);
    CGRect w = windowRect();
    if (!(p.x > CGRectGetMidX(w))) return;
    CGFloat bw = bounds().size.width;
    // The centre stays fixed, so the width changes by twice the finger's distance from the right
    // edge. With the window at 20 to 300 and the finger at 290, the width becomes 280 - 20 = 260
    // and the new right edge is 160 + 130 = 290, under the finger.
    CGFloat width = w.size.width + 2 * (p.x - CGRectGetMaxX(w));
    width = std::max(width, bw * kMinimumScale);
    width = std::min(width, bw * kMaximumScale);
    CGFloat height = width * kAspectScale;
    setCropRect(CGRectMake(CGRectGetMidX(w) - width / 2, CGRectGetMidY(w) - height / 2, width, height));
}

void CameraCropView::panRecognized(UIPanGestureRecognizer& recognizer) {
    CGPoint t = recognizer.translationInView(this);
    CGRect w = windowRect();
    CGRect b = bounds();
    CGFloat x = std::max(CGRectGetMinX(w) + t.x, CGRectGetMinX(b));
    CGFloat y = std::max(CGRectGetMinY(w) + t.y, CGRectGetMinY(b));
    x = std::min(x, CGRectGetMinX(b) + b.size.width - w.size.width);
    y = std::min(y, CGRectGetMinY(b) + b.size.height - w.size.height);
    setCropRect(CGRectMake(x, y, w.size.width, w.size.height));
    // The translation adds up over the whole pan. As the window has already moved, it is zeroed so
    // that the next report holds only the new movement.
    recognizer.setTranslation(CGPointZero, this);
}

void CameraCropView::pinchRecognized(UIPinchGestureRecognizer& recognizer) {
    auto state = recognizer.state();
    if (state != UIGestureRecognizerState::Began && state != UIGestureRecognizerState::Changed) {
        lastPinchScale_.reset();
        return;
    }
    CGFloat s = recognizer.scale();
    CGRect w = windowRect();
    // The recognizer's scale counts from the start of the pinch, while the window already includes
    // the earlier reports. Only the ratio is applied: from 1.2 to 1.5 gives a factor of 1.25.
    CGFloat f = lastPinchScale_ && *lastPinchScale_ != 0 ? s / *lastPinchScale_ : s;
    CGFloat r = bounds().size.width / w.size.width;
    // The limits apply to the resulting width. For a 280-point window in a 320-point view r is
    // about 1.143, so the factor stays between 0.343 (96 points) and 1.086 (304 points).
    f = std::min(f, r * kMaximumScale);
    f = std::max(f, r * kMinimumScale);
    setCropRect(CGRectMake(CGRectGetMidX(w) - w.size.width * f / 2, CGRectGetMidY(w) - w.size.height * f / 2,
                           w.size.width * f, w.size.height * f));
    lastPinchScale_ = s;
}

bool CameraCropView::gestureRecognizerShouldBegin(UIGestureRecognizer& recognizer) {
    if (!editable_) return false;
    CGPoint location = recognizer.locationInView(this);
    // A touch on the visible handle belongs to its own drag. A removed handle keeps its old frame,
    // hence the superview test.
    if (boundsButton_ && boundsButton_->superviewPointer() == this &&
        CGRectContainsPoint(boundsButton_->frame(), location))
        return false;
    CGRect w = windowRect();
    if (dynamic_cast<UIPinchGestureRecognizer*>(&recognizer)) {
        // One of the first two fingers inside the window is enough, so a small window can still be
        // pinched.
        for (std::size_t i = 0; i < 2 && i < recognizer.numberOfTouches(); ++i)
            if (CGRectContainsPoint(w, recognizer.locationOfTouch(i, this))) return true;
        return false;
    }
    if (dynamic_cast<UIPanGestureRecognizer*>(&recognizer)) return CGRectContainsPoint(w, location);
    return false;
}
