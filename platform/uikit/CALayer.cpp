/*
 * Keeps a tree of layers with their geometry, look and animation records, and draws their contents
 * and shapes. A layer that belongs to a view passes geometry, background, opacity and hiding on to
 * that view; a standalone one uses its own fields and reports changes through UIDisplayChanges.
 * Parents own their sublayers, which point back with a plain pointer that has to be cleared when
 * the link ends. Timed ends, replacements and removals of animations all go through
 * finishAnimation, which tells each record's completion at most once.
 */
#include "uikit/CALayer.h"

#include <algorithm>
#include <cmath>

#include "dispatch/DispatchQueue.h"
#include "graphics/CGContext.h"
#include "uikit/CAAnimation.h"
#include "uikit/CATransaction.h"
#include "uikit/UIView.h"
#include "uikit/UIViewRenderer.h"

// The record of one added animation. The membership ties it to the transactions open when it was
// added, and finished marks that the completion has had its turn.
struct CALayer::Running {
    std::shared_ptr<CAAnimation> animation;
    std::shared_ptr<CATransaction::Membership> membership;
    bool finished = false;
};

std::shared_ptr<CALayer> CALayer::layer() { return std::make_shared<CALayer>(); }

CALayer::CALayer() : shadowColor_(CGColor{CGColor::Space::Gray, {0, 0, 0}, 1, nullptr}) {}

CALayer::~CALayer() {
    // Sublayers may be held elsewhere and outlive this layer, so their plain back pointers are
    // cleared.
    for (auto& s : sublayers_) s->superlayer_ = nullptr;
}

CGRect CALayer::frame() const {
    if (view_) return view_->frame();
    if (CGAffineTransformIsIdentity(transform_))
        return CGRectMake(position_.x - bounds_.size.width / 2, position_.y - bounds_.size.height / 2,
                          bounds_.size.width, bounds_.size.height);
    // The transform works about the layer's centre, which is what position means here. Bounds of
    // 100 by 50 turned a quarter at position (200, 200) give the box (175, 150, 50, 100).
    CGRect r = CGRectApplyAffineTransform(
        CGRectMake(-bounds_.size.width / 2, -bounds_.size.height / 2, bounds_.size.width, bounds_.size.height),
        transform_);
    return CGRectOffset(r, position_.x, position_.y);
}

void CALayer::setFrame(CGRect frame) {
    if (view_) return view_->setFrame(frame);
    // Folds negative sizes first: x 100 with width -40 becomes x 60 with width 40, so the stored
    // size is not negative.
    frame = CGRectStandardize(frame);
    position_ = CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame));
    if (CGAffineTransformIsIdentity(transform_)) bounds_.size = frame.size;
    UIDisplayChanges::noteChange();
}

CGRect CALayer::bounds() const { return view_ ? view_->bounds() : bounds_; }
void CALayer::setBounds(CGRect bounds) {
    if (view_) return view_->setBounds(bounds);
    bounds_ = bounds;
    UIDisplayChanges::noteChange();
}
CGPoint CALayer::position() const { return view_ ? view_->center() : position_; }
void CALayer::setPosition(CGPoint p) {
    if (view_) return view_->setCenter(p);
    position_ = p;
    UIDisplayChanges::noteChange();
}
CGAffineTransform CALayer::affineTransform() const { return view_ ? view_->transform() : transform_; }
void CALayer::setAffineTransform(CGAffineTransform t) {
    if (view_) return view_->setTransform(t);
    transform_ = t;
    UIDisplayChanges::noteChange();
}

std::optional<CGColor> CALayer::backgroundColor() const {
    if (view_) {
        if (auto c = view_->backgroundColor()) return c->CGColor();
        return std::nullopt;
    }
    return backgroundColor_;
}
void CALayer::setBackgroundColor(std::optional<CGColor> color) {
    if (view_) return view_->setBackgroundColor(color ? UIColor::colorWithCGColor(*color) : nullptr);
    backgroundColor_ = std::move(color);
    UIDisplayChanges::noteChange();
}

float CALayer::opacity() const { return view_ ? static_cast<float>(view_->alpha()) : opacity_; }
void CALayer::setOpacity(float opacity) {
    if (view_) return view_->setAlpha(opacity);
    opacity_ = std::clamp(opacity, 0.0f, 1.0f);
    UIDisplayChanges::noteChange();
}
bool CALayer::isHidden() const { return view_ ? view_->isHidden() : hidden_; }
void CALayer::setHidden(bool hidden) {
    if (view_) return view_->setHidden(hidden);
    hidden_ = hidden;
    UIDisplayChanges::noteChange();
}

void CALayer::setMask(std::shared_ptr<CALayer> mask) {
    // A mask is taken out of any layer tree, so that it is not a sublayer as well.
    if (mask) mask->removeFromSuperlayer();
    mask_ = std::move(mask);
    UIDisplayChanges::noteChange();
}

std::shared_ptr<CALayer> CALayer::superlayer() const {
    // The plain pointer is turned into a shared one through the parent's own weak reference, which
    // gives null if no shared pointer owns the parent.
    if (superlayer_) return std::dynamic_pointer_cast<CALayer>(superlayer_->weak_from_this().lock());
    return nullptr;
}

void CALayer::insertSublayer(const std::shared_ptr<CALayer>& layer, std::size_t index) {
    // A layer that belongs to a view is refused, as are null and the layer itself; the tree stays
    // unchanged.
    if (!layer || layer.get() == this || layer->view_) return;
    auto keep = layer;
    if (layer->superlayer_) {
        auto& list = layer->superlayer_->sublayers_;
        auto it = std::find(list.begin(), list.end(), layer);
        if (it != list.end()) {
            std::size_t from = static_cast<std::size_t>(it - list.begin());
            list.erase(it);
            // Taking the layer out moves later siblings down by one. In A, B, C, moving A to index
            // 2 leaves B, C and index 1, giving B, A, C: still just before C, as asked.
            if (layer->superlayer_ == this && index > from) --index;
        }
    }
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), layer);
    layer->superlayer_ = this;
    UIDisplayChanges::noteChange();
}

void CALayer::addSublayer(const std::shared_ptr<CALayer>& layer) { insertSublayer(layer, sublayers_.size()); }

void CALayer::insertSublayerBelow(const std::shared_ptr<CALayer>& layer, const std::shared_ptr<CALayer>& sibling) {
    auto it = std::find(sublayers_.begin(), sublayers_.end(), sibling);
    // When the sibling is not in this layer, the new one goes to the back; insertSublayerAbove
    // puts it at the front instead.
    insertSublayer(layer, it == sublayers_.end() ? 0 : static_cast<std::size_t>(it - sublayers_.begin()));
}

void CALayer::insertSublayerAbove(const std::shared_ptr<CALayer>& layer, const std::shared_ptr<CALayer>& sibling) {
    auto it = std::find(sublayers_.begin(), sublayers_.end(), sibling);
    insertSublayer(layer, it == sublayers_.end() ? sublayers_.size()
                                                 : static_cast<std::size_t>(it - sublayers_.begin()) + 1);
}

void CALayer::removeFromSuperlayer() {
    if (!superlayer_) return;
    auto& list = superlayer_->sublayers_;
    auto it = std::find_if(list.begin(), list.end(), [this](const auto& l) { return l.get() == this; });
    superlayer_ = nullptr;
    if (it != list.end()) {
        // The list may hold the last reference, so this one keeps the layer alive during the
        // erase. The layer can be destroyed at the end of this block, so the code after it must
        // not use members.
        auto keep = *it;
        list.erase(it);
    }
    UIDisplayChanges::noteChange();
}

void CALayer::addAnimation(const std::shared_ptr<CAAnimation>& animation, std::string key) {
    if (!animation) return;
    if (key.empty()) key = "animation-" + std::to_string(nextKey_++);
    // An animation already under the key is ended first and its completion told false, so that its
    // entry in the order list is gone before the key is added again.
    if (animations_.count(key)) finishAnimation(key, animations_[key]->animation.get(), false);
    auto running = std::make_shared<Running>();
    running->animation = animation;
    running->membership = CATransaction::joinOpenTransactions();
    animations_[key] = running;
    animationOrder_.push_back(key);
    // A positive begin time counts as a delay from now: 0.5 with a total of 0.25 ends after 0.75
    // seconds. A negative one counts as 0.
    double total = animation->totalTime() + std::max(0.0, animation->beginTime());
    if (!std::isfinite(total)) return;  // endless: stays until removed
    // The timer holds the layer weakly, so a pending animation does not keep it alive.
    std::weak_ptr<CALayer> weak = std::dynamic_pointer_cast<CALayer>(weak_from_this().lock());
    // Only compared, never followed: it lets a timer see that its key now holds a different
    // animation.
    const CAAnimation* id = animation.get();
    DispatchQueue::main()->after(total, [weak, key, id] {
        if (auto self = weak.lock()) self->finishAnimation(key, id, true);
    });
}

// The key is taken by value, since erasing the entry destroys the string stored in the map.
void CALayer::finishAnimation(std::string key, const CAAnimation* animation, bool finished) {
    auto it = animations_.find(key);
    if (it == animations_.end() || it->second->animation.get() != animation) return;
    auto running = it->second;
    bool remove = !finished || running->animation->isRemovedOnCompletion();
    // The entry goes before the completion runs, so the completion can add a new animation under
    // the same key.
    if (remove) {
        animations_.erase(it);
        std::erase(animationOrder_, key);
    }
    // An animation kept after its end comes here again when it is removed later; it then leaves
    // the map without a second completion.
    if (running->finished) return;
    running->finished = true;
    if (auto& c = running->animation->completion()) c(finished);
    // Given up after the completion has run, so the transactions do not count the animation as
    // done before that.
    running->membership.reset();
}

std::shared_ptr<CAAnimation> CALayer::animationForKey(std::string_view key) const {
    auto it = animations_.find(key);
    return it == animations_.end() ? nullptr : it->second->animation;
}

void CALayer::removeAnimationForKey(std::string_view key) {
    auto it = animations_.find(key);
    if (it == animations_.end()) return;
    finishAnimation(std::string(it->first), it->second->animation.get(), false);
}

void CALayer::removeAllAnimations() {
    // Works on a copy, because each removal edits the order list and completions may change it
    // too. A key that is already gone is passed over.
    auto keys = animationOrder_;
    for (auto& k : keys) removeAnimationForKey(k);
}

std::vector<std::string> CALayer::animationKeys() const { return animationOrder_; }

void CALayer::drawInContext(CGContext& context) {
    if (contents_) {
        CGRect b = bounds();
        // The bitmap's first row at the top: flip for CGContextDrawImage.
        context.saveGState();
        // For bounds 40 high at the origin, y 0 of the image lands on layer y 40 and y 40 on layer
        // y 0.
        context.translateCTM(b.origin.x, b.origin.y + b.size.height);
        context.scaleCTM(1, -1);
        context.drawImage(CGRectMake(0, 0, b.size.width, b.size.height), contents_);
        context.restoreGState();
    }
    needsDisplay_ = false;
}

void CALayer::renderInContext(CGContext& context) { UIViewRenderer::renderLayer(*this, context); }

std::string CALayer::description() const {
    return "<CALayer frame = " + NSStringFromCGRect(frame()) + (view_ ? "; view" : "") + ">";
}

std::shared_ptr<CAShapeLayer> CAShapeLayer::layer() { return std::make_shared<CAShapeLayer>(); }

void CAShapeLayer::drawInContext(CGContext& context) {
    // Contents are drawn first, so the shape lies over them; the stroke follows the fill so that
    // the line is not covered.
    CALayer::drawInContext(context);
    if (!path_ || path_->isEmpty()) return;
    bool evenOdd = fillRule_ == kCAFillRuleEvenOdd;
    if (fillColor_ && fillColor_->alpha > 0) {
        context.beginPath();
        context.addPath(*path_);
        context.setFillColor(*fillColor_);
        context.drawPath(evenOdd ? kCGPathEOFill : kCGPathFill);
    }
    if (strokeColor_ && strokeColor_->alpha > 0 && lineWidth_ > 0) {
        // Drawing the fill uses up the context's current path, so it is built again for the
        // stroke.
        context.beginPath();
        context.addPath(*path_);
        context.setStrokeColor(*strokeColor_);
        context.setLineWidth(lineWidth_);
        context.strokePath();
    }
}
