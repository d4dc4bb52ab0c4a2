/*
 * Draws a fixed-size switch and flips it when a touch ends inside. Both ways of changing the state
 * store it and ask for a redraw, but only the touch path sends the value-changed action.
 */
#include "uikit/UISwitch.h"

#include "graphics/CGPath.h"
#include "graphics/UIGraphics.h"

UISwitch::UISwitch() : UISwitch(CGRectZero) {}

// Only the origin of the given frame is used.
UISwitch::UISwitch(CGRect frame) : UIControl(CGRectMake(frame.origin.x, frame.origin.y, 51, 31)) { setOpaque(false); }

void UISwitch::setOn(bool on, bool) {
    on_ = on;
    setNeedsDisplay();
}

std::shared_ptr<UIColor> UISwitch::onTintColor() const {
    return onTint_ ? onTint_ : UIColor::colorWithRed(76.0f / 255, 217.0f / 255, 100.0f / 255, 1);
}

void UISwitch::endTrackingWithTouch(UITouch*, UIEvent*) {
    // Lifting the finger outside the control leaves the state as it was.
    if (!isTouchInside()) return;
    on_ = !on_;
    setNeedsDisplay();
    sendActionsForControlEvents(UIControlEventValueChanged);
}

void UISwitch::drawRect(CGRect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGRect b = CGRectMake(0, 0, 51, 31);
    CGPath track;
    // The half-point inset keeps the 1-point outline inside the bounds: the path runs from 0.5 to
    // 50.5 across, so its stroke covers 0 to 51.
    track.addRoundedRect(CGRectInset(b, 0.5f, 0.5f), 15, 15);
    ctx->beginPath();
    ctx->addPath(track);
    if (on_) {
        ctx->setFillColor(onTintColor()->CGColor());
        ctx->fillPath();
    } else {
        ctx->setStrokeColor(UIColor::colorWithWhite(0.9f, 1)->CGColor());
        ctx->setLineWidth(1);
        ctx->strokePath();
    }
    // The knob keeps a 2-point margin on either side: when on, it spans 22 to 49 of the 51 points.
    CGRect knob = CGRectMake(on_ ? 22 : 2, 2, 27, 27);
    ctx->setFillColor((thumbTint_ ? thumbTint_ : UIColor::whiteColor())->CGColor());
    ctx->fillEllipseInRect(knob);
    ctx->setStrokeColor(UIColor::colorWithWhite(0, 0.15f)->CGColor());
    ctx->setLineWidth(0.5f);
    ctx->strokeEllipseInRect(knob);
}
