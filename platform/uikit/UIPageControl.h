#pragma once
// UIPageControl: a row of dots, one per page, the current one highlighted. A tap on the right of the
// current dot goes one page on, on the left one page back, and sends value-changed.
#include "uikit/UIControl.h"

class UIPageControl : public UIControl {
public:
    using UIControl::UIControl;

    NSInteger numberOfPages() const { return pages_; }
    void setNumberOfPages(NSInteger n);
    NSInteger currentPage() const { return current_; }
    // Kept within 0 ... numberOfPages - 1.
    void setCurrentPage(NSInteger page);
    bool hidesForSinglePage() const { return hidesForSinglePage_; }
    void setHidesForSinglePage(bool h) { hidesForSinglePage_ = h; }
    std::shared_ptr<UIColor> pageIndicatorTintColor() const;
    void setPageIndicatorTintColor(std::shared_ptr<UIColor> c) { pageTint_ = std::move(c); }
    std::shared_ptr<UIColor> currentPageIndicatorTintColor() const;
    void setCurrentPageIndicatorTintColor(std::shared_ptr<UIColor> c) { currentTint_ = std::move(c); }

    CGSize sizeForNumberOfPages(NSInteger pages) const;
    CGSize sizeThatFits(CGSize) const override { return sizeForNumberOfPages(pages_); }
    void drawRect(CGRect rect) override;

protected:
    void endTrackingWithTouch(UITouch* touch, UIEvent* event) override;

private:
    NSInteger pages_ = 0;
    NSInteger current_ = 0;
    bool hidesForSinglePage_ = false;
    std::shared_ptr<UIColor> pageTint_, currentTint_;
};
