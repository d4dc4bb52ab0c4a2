#pragma once
// ProgressOverlay: the busy indicator laid over a view while the application waits (a third-party kind of
// view on the platform): a spinner in a dark rounded box in the middle, the rest of the view dimmed when
// asked. It covers the whole view and takes its touches, and follows the view's size.
#include <memory>
#include <optional>
#include <string>

#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UILabel.h"
#include "uikit/UIView.h"

class ProgressOverlay : public UIView {
public:
    // Makes an overlay, adds it over the view and shows it (fading in when animated).
    static std::shared_ptr<ProgressOverlay> showAddedTo(const std::shared_ptr<UIView>& view, bool animated);
    // The overlay shown over the view (the last one added), or null.
    static std::shared_ptr<ProgressOverlay> overlayForView(const std::shared_ptr<UIView>& view);
    // Hides the view's overlay; false when it had none.
    static bool hideFor(const std::shared_ptr<UIView>& view, bool animated);

    explicit ProgressOverlay(CGRect frame = CGRectZero);
    bool dimsBackground() const { return dims_; }
    void setDimsBackground(bool d) { dims_ = d; }
    std::optional<std::string> labelText() const { return label_->text(); }
    void setLabelText(std::optional<std::string> text);
    // Removes the overlay (after fading out when animated).
    void hide(bool animated);
    bool isHiding() const { return hiding_; }

    void layoutSubviews() override;
    void drawRect(CGRect rect) override;

private:
    std::shared_ptr<UIActivityIndicatorView> spinner_;
    std::shared_ptr<UILabel> label_;
    bool dims_ = false;
    bool hiding_ = false;
};

// A short message at the bottom of a view that goes away by itself after a time (1.5 s unless told).
class TransientMessageView : public UIView {
public:
    static constexpr double kDefaultDuration = 1.5;
    // Shows the message over the view, near its bottom edge; removed after the duration on the clock.
    static std::shared_ptr<TransientMessageView> show(const std::shared_ptr<UIView>& view, std::string message,
                                                      double duration = kDefaultDuration);
    explicit TransientMessageView(std::string message);
    const std::shared_ptr<UILabel>& label() const { return label_; }
    void layoutSubviews() override;

private:
    std::shared_ptr<UILabel> label_;
};
