/*
 * Builds and places the empty-state view, and holds the scroll view's methods that decide when it
 * appears. Setting a source or delegate runs reloadEmptyDataSet, which checks whether to show,
 * refills the view from the source and puts it on top. The view then centres whatever parts have
 * content in layoutSubviews.
 */
#include "uikit/UIEmptyDataSet.h"

#include <algorithm>

#include "uikit/UIScrollView.h"

UIEmptyDataSetView::UIEmptyDataSetView() {
    setOpaque(false);
    // Leaves touches to the list beneath.
    setUserInteractionEnabled(false);
    imageView_ = std::make_shared<UIImageView>();
    titleLabel_ = std::make_shared<UILabel>();
    titleLabel_->setNumberOfLines(0);
    titleLabel_->setTextAlignment(NSTextAlignment::Center);
    titleLabel_->setFont(UIFont::systemFontOfSize(27));
    titleLabel_->setTextColor(UIColor::colorWithWhite(0.6f, 1));
    detailLabel_ = std::make_shared<UILabel>();
    detailLabel_->setNumberOfLines(0);
    detailLabel_->setTextAlignment(NSTextAlignment::Center);
    detailLabel_->setFont(UIFont::systemFontOfSize(17));
    detailLabel_->setTextColor(UIColor::colorWithWhite(0.6f, 1));
    addSubview(imageView_);
    addSubview(titleLabel_);
    addSubview(detailLabel_);
}

void UIEmptyDataSetView::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    const CGFloat width = std::max<CGFloat>(b.size.width - 40, 0), gap = 11;
    struct Part {
        UIView* view;
        CGSize size;
    };
    std::vector<Part> parts;
    if (imageView_->image()) parts.push_back({imageView_.get(), imageView_->image()->size()});
    for (auto* l : {titleLabel_.get(), detailLabel_.get()})
        if (l->text() && !l->text()->empty()) parts.push_back({l, {width, l->sizeThatFits({width, 0}).height}});
    // Only parts with content count, with a gap between neighbours: an image 100 high and a title
    // 32 high give 143, so in a height of 400 the image starts at 128.5 and the title at 239.5.
    CGFloat total = 0;
    for (auto& p : parts) total += p.size.height;
    if (!parts.empty()) total += gap * (parts.size() - 1);
    CGFloat y = b.origin.y + (b.size.height - total) / 2;
    imageView_->setHidden(!imageView_->image());
    for (auto& p : parts) {
        p.view->setFrame(CGRectMake(b.origin.x + (b.size.width - p.size.width) / 2, y, p.size.width, p.size.height));
        y += p.size.height + gap;
    }
}

// ---- The scroll view's part

void UIScrollView::setEmptyDataSetSource(const std::shared_ptr<UIEmptyDataSetSource>& source) {
    emptySource_ = source;
    reloadEmptyDataSet();
}

void UIScrollView::setEmptyDataSetDelegate(const std::shared_ptr<UIEmptyDataSetDelegate>& delegate) {
    emptyDelegate_ = delegate;
    reloadEmptyDataSet();
}

bool UIScrollView::isEmptyDataSetVisible() const { return emptyView_ && !emptyView_->isHidden() && emptyView_->superviewPointer() == this; }

void UIScrollView::reloadEmptyDataSet() {
    auto source = emptySource_.lock();
    auto delegate = emptyDelegate_.lock();
    // The delegate is asked last, only when there is a source and no items; a source or delegate
    // that has been released counts as not set.
    bool show = source && itemCountForEmptyDataSet() == 0 && (!delegate || delegate->emptyDataSetShouldDisplay(*this));
    if (!show) {
        // The view is kept for the next time, which is why isEmptyDataSetVisible also checks the
        // superview.
        if (emptyView_) emptyView_->removeFromSuperview();
        return;
    }
    if (!emptyView_) emptyView_ = std::make_shared<UIEmptyDataSetView>();
    emptyView_->imageView()->setImage(source->imageForEmptyDataSet(*this));
    emptyView_->titleLabel()->setAttributedText(source->titleForEmptyDataSet(*this));
    emptyView_->detailLabel()->setAttributedText(source->descriptionForEmptyDataSet(*this));
    emptyView_->setBackgroundColor(source->backgroundColorForEmptyDataSet(*this));
    // The bounds' origin follows the scroll offset, so this covers the part now visible.
    emptyView_->setFrame(bounds());
    emptyView_->setNeedsLayout();
    if (emptyView_->superviewPointer() != this) addSubview(emptyView_);
    else bringSubviewToFront(emptyView_);
}
