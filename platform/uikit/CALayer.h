#pragma once
// CALayer: the drawing attributes of a view (corner radius, clipping, border, shadow, rasterisation, a mask)
// and layers of their own placed inside it (sublayers, drawn above the view's content and below its
// subviews). A view's own layer answers the view's frame, bounds, opacity (alpha), hidden flag and
// background colour; a layer of its own keeps them itself. Animations are records (see CAAnimation.h).
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/NSObject.h"
#include "graphics/UIColor.h"  // CGColor
#include "graphics/CGGeometry.h"
#include "graphics/CGImage.h"
#include "graphics/CGPath.h"
#include "uikit/UIDisplayChanges.h"

class CAAnimation;
class CGContext;
class UIView;

class CALayer : public NSObject {
public:
    static std::shared_ptr<CALayer> layer();
    CALayer();
    ~CALayer() override;

    // The view this layer backs; null for a layer of its own.
    UIView* view() const { return view_; }

    CGRect frame() const;
    void setFrame(CGRect frame);
    CGRect bounds() const;
    void setBounds(CGRect bounds);
    CGPoint position() const;
    void setPosition(CGPoint position);
    CGAffineTransform affineTransform() const;
    void setAffineTransform(CGAffineTransform t);

    std::optional<CGColor> backgroundColor() const;
    void setBackgroundColor(std::optional<CGColor> color);
    float opacity() const;
    void setOpacity(float opacity);
    bool isHidden() const;
    void setHidden(bool hidden);

    CGFloat cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(CGFloat r) { cornerRadius_ = r; UIDisplayChanges::noteChange(); }
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool m) { masksToBounds_ = m; UIDisplayChanges::noteChange(); }
    CGFloat borderWidth() const { return borderWidth_; }
    void setBorderWidth(CGFloat w) { borderWidth_ = w; UIDisplayChanges::noteChange(); }
    const std::optional<CGColor>& borderColor() const { return borderColor_; }
    void setBorderColor(std::optional<CGColor> c) { borderColor_ = std::move(c); UIDisplayChanges::noteChange(); }

    // Shadow: opaque black, offset (0, -3), radius 3, opacity 0 (no shadow) until set.
    const std::optional<CGColor>& shadowColor() const { return shadowColor_; }
    void setShadowColor(std::optional<CGColor> c) { shadowColor_ = std::move(c); UIDisplayChanges::noteChange(); }
    CGSize shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(CGSize o) { shadowOffset_ = o; UIDisplayChanges::noteChange(); }
    CGFloat shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(CGFloat r) { shadowRadius_ = r; UIDisplayChanges::noteChange(); }
    float shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(float o) { shadowOpacity_ = o; UIDisplayChanges::noteChange(); }
    const std::optional<CGPath>& shadowPath() const { return shadowPath_; }
    void setShadowPath(std::optional<CGPath> p) { shadowPath_ = std::move(p); UIDisplayChanges::noteChange(); }

    bool shouldRasterize() const { return shouldRasterize_; }
    void setShouldRasterize(bool r) { shouldRasterize_ = r; }
    CGFloat rasterizationScale() const { return rasterizationScale_; }
    void setRasterizationScale(CGFloat s) { rasterizationScale_ = s; }

    // A bitmap shown as the layer's content, stretched over its bounds.
    const std::shared_ptr<const CGImage>& contents() const { return contents_; }
    void setContents(std::shared_ptr<const CGImage> image) {
        contents_ = std::move(image);
        UIDisplayChanges::noteChange();
    }

    // Only what the mask covers is shown (a shape layer masks with its path).
    const std::shared_ptr<CALayer>& mask() const { return mask_; }
    void setMask(std::shared_ptr<CALayer> mask);

    const std::vector<std::shared_ptr<CALayer>>& sublayers() const { return sublayers_; }
    std::shared_ptr<CALayer> superlayer() const;
    void addSublayer(const std::shared_ptr<CALayer>& layer);
    void insertSublayer(const std::shared_ptr<CALayer>& layer, std::size_t index);
    void insertSublayerBelow(const std::shared_ptr<CALayer>& layer, const std::shared_ptr<CALayer>& sibling);
    void insertSublayerAbove(const std::shared_ptr<CALayer>& layer, const std::shared_ptr<CALayer>& sibling);
    void removeFromSuperlayer();

    // Animations by key; an empty key gets a fresh one. Adding under a used key replaces (and stops) the
    // earlier animation.
    void addAnimation(const std::shared_ptr<CAAnimation>& animation, std::string key);
    std::shared_ptr<CAAnimation> animationForKey(std::string_view key) const;
    void removeAnimationForKey(std::string_view key);
    void removeAllAnimations();
    std::vector<std::string> animationKeys() const;

    // Drawing of a layer of its own (its contents); subclasses draw more. Coordinates are the layer's bounds.
    virtual void drawInContext(CGContext& context);
    void setNeedsDisplay() {
        needsDisplay_ = true;
        UIDisplayChanges::noteChange();
    }
    bool needsDisplay() const { return needsDisplay_; }
    // How often a layer of its own changes by itself (a live picture such as a camera's preview), in seconds;
    // 0 when it changes only when told. Main thread.
    virtual double clockFrameInterval() const { return 0; }
    // Draws this layer and what it holds (for a view's layer: the view tree) into the context.
    void renderInContext(CGContext& context);

    std::string description() const override;

private:
    friend class UIView;
    void finishAnimation(std::string key, const CAAnimation* animation, bool finished);

    UIView* view_ = nullptr;
    CALayer* superlayer_ = nullptr;
    CGRect bounds_;
    CGPoint position_;
    CGAffineTransform transform_;
    std::optional<CGColor> backgroundColor_;
    float opacity_ = 1;
    bool hidden_ = false;
    CGFloat cornerRadius_ = 0;
    bool masksToBounds_ = false;
    CGFloat borderWidth_ = 0;
    std::optional<CGColor> borderColor_;
    std::optional<CGColor> shadowColor_;
    CGSize shadowOffset_{0, -3};
    CGFloat shadowRadius_ = 3;
    float shadowOpacity_ = 0;
    std::optional<CGPath> shadowPath_;
    bool shouldRasterize_ = false;
    CGFloat rasterizationScale_ = 1;
    std::shared_ptr<const CGImage> contents_;
    std::shared_ptr<CALayer> mask_;
    std::vector<std::shared_ptr<CALayer>> sublayers_;
    bool needsDisplay_ = false;

    struct Running;
    std::map<std::string, std::shared_ptr<Running>, std::less<>> animations_;
    std::vector<std::string> animationOrder_;
    unsigned nextKey_ = 0;
};

// CAShapeLayer: a path filled and stroked in the layer's coordinates; as a mask, its filled path is what
// shows. Fill opaque black and no stroke until set.
inline constexpr std::string_view kCAFillRuleNonZero = "non-zero";
inline constexpr std::string_view kCAFillRuleEvenOdd = "even-odd";

class CAShapeLayer : public CALayer {
public:
    static std::shared_ptr<CAShapeLayer> layer();

    const std::optional<CGPath>& path() const { return path_; }
    void setPath(std::optional<CGPath> p) { path_ = std::move(p); UIDisplayChanges::noteChange(); }
    const std::optional<CGColor>& fillColor() const { return fillColor_; }
    void setFillColor(std::optional<CGColor> c) { fillColor_ = std::move(c); UIDisplayChanges::noteChange(); }
    const std::optional<CGColor>& strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<CGColor> c) { strokeColor_ = std::move(c); UIDisplayChanges::noteChange(); }
    CGFloat lineWidth() const { return lineWidth_; }
    void setLineWidth(CGFloat w) { lineWidth_ = w; UIDisplayChanges::noteChange(); }
    const std::string& fillRule() const { return fillRule_; }
    void setFillRule(std::string_view rule) { fillRule_ = std::string(rule); UIDisplayChanges::noteChange(); }

    void drawInContext(CGContext& context) override;

private:
    std::optional<CGPath> path_;
    std::optional<CGColor> fillColor_ = CGColor{CGColor::Space::Gray, {0, 0, 0}, 1, nullptr};
    std::optional<CGColor> strokeColor_;
    CGFloat lineWidth_ = 1;
    std::string fillRule_ = std::string(kCAFillRuleNonZero);
};
