#pragma once
// UIRefreshControl: pull to refresh. Added to a scroll view, it sits above the content; dragging the
// content more than 60 points past its top and letting go starts refreshing and sends value-changed.
// While refreshing the content keeps a 60-point top inset, which endRefreshing gives back.
#include <memory>

#include "graphics/NSAttributedString.h"
#include "uikit/UIControl.h"

class UIRefreshControl : public UIControl {
public:
    static constexpr CGFloat kHeight = 60;
    UIRefreshControl();

    bool isRefreshing() const { return refreshing_; }
    // Starts refreshing in code (sends nothing).
    void beginRefreshing();
    void endRefreshing();
    const std::shared_ptr<NSAttributedString>& attributedTitle() const { return title_; }
    void setAttributedTitle(std::shared_ptr<NSAttributedString> t) { title_ = std::move(t); }

    void didMoveToSuperview() override;
    void drawRect(CGRect rect) override;

private:
    bool refreshing_ = false;
    std::shared_ptr<NSAttributedString> title_;
};
