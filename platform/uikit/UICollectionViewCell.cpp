/*
 * Keeps a cell's layers stacked and sized: the background at the back, the selected background
 * above it while shown, and the content view in front. Selection and highlight are separate flags
 * that meet in updateAppearance, which attaches or detaches the selected background and passes the
 * combined state on to the content view's tree.
 */
#include "uikit/UICollectionViewCell.h"

#include "uikit/UIKitInternal.h"

UICollectionViewCell::UICollectionViewCell() : UICollectionViewCell(CGRectMake(0, 0, 50, 50)) {}

UICollectionViewCell::UICollectionViewCell(CGRect frame) : UIView(frame) {
    setOpaque(false);
    contentView_ = std::make_shared<UIView>(bounds());
    contentView_->setOpaque(false);
    addSubview(contentView_);
}

void UICollectionViewCell::setBackgroundView(std::shared_ptr<UIView> view) {
    // The caller may have moved the old view to another parent, and removing it then would take it
    // away from there.
    if (backgroundView_ && backgroundView_->superviewPointer() == this) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(view);
    if (backgroundView_) {
        backgroundView_->setFrame(bounds());
        insertSubview(backgroundView_, 0);
    }
}

void UICollectionViewCell::setSelectedBackgroundView(std::shared_ptr<UIView> view) {
    if (selectedBackgroundView_ && selectedBackgroundView_->superviewPointer() == this)
        selectedBackgroundView_->removeFromSuperview();
    selectedBackgroundView_ = std::move(view);
    // A cell that is already selected or highlighted shows the new view at once.
    updateAppearance();
}

void UICollectionViewCell::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    updateAppearance();
}

void UICollectionViewCell::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    updateAppearance();
}

void UICollectionViewCell::updateAppearance() {
    // Either flag is enough, so a selected cell keeps its look when the highlight of the tap ends.
    bool show = selected_ || highlighted_;
    if (selectedBackgroundView_) {
        if (show && selectedBackgroundView_->superviewPointer() != this) {
            selectedBackgroundView_->setFrame(bounds());
            // Index 1 is just above the background at 0; without a background, index 0 still lies
            // behind the content view.
            insertSubview(selectedBackgroundView_, backgroundView_ ? 1 : 0);
        } else if (!show && selectedBackgroundView_->superviewPointer() == this) {
            selectedBackgroundView_->removeFromSuperview();
        }
    }
    zdSetHighlightedInTree(*contentView_, show);
}

void UICollectionViewCell::prepareForReuse() {
    // Going through the setters also detaches the selected background, which clearing the fields
    // alone would leave in place.
    setHighlighted(false);
    setSelected(false);
}

void UICollectionViewCell::layoutSubviews() {
    UIView::layoutSubviews();
    contentView_->setFrame(bounds());
    if (backgroundView_) backgroundView_->setFrame(bounds());
    if (selectedBackgroundView_) selectedBackgroundView_->setFrame(bounds());
}
