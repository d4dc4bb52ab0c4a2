#pragma once
// The empty-state decorator of tables and collections: while a list that has a source has no rows (items),
// a view over its visible area shows the source's image, title and description, centred; the delegate can
// keep it from showing. Lists look again after each reload of their data.
#include <memory>

#include "graphics/NSAttributedString.h"
#include "graphics/UIImage.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIView.h"

class UIScrollView;

class UIEmptyDataSetSource {
public:
    virtual ~UIEmptyDataSetSource() = default;
    virtual std::shared_ptr<NSAttributedString> titleForEmptyDataSet(UIScrollView&) { return nullptr; }
    virtual std::shared_ptr<NSAttributedString> descriptionForEmptyDataSet(UIScrollView&) { return nullptr; }
    virtual std::shared_ptr<UIImage> imageForEmptyDataSet(UIScrollView&) { return nullptr; }
    virtual std::shared_ptr<UIColor> backgroundColorForEmptyDataSet(UIScrollView&) { return nullptr; }
};

class UIEmptyDataSetDelegate {
public:
    virtual ~UIEmptyDataSetDelegate() = default;
    virtual bool emptyDataSetShouldDisplay(UIScrollView&) { return true; }
};

// The view the decorator shows.
class UIEmptyDataSetView : public UIView {
public:
    UIEmptyDataSetView();
    const std::shared_ptr<UIImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<UILabel>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<UILabel>& detailLabel() const { return detailLabel_; }
    void layoutSubviews() override;

private:
    std::shared_ptr<UIImageView> imageView_;
    std::shared_ptr<UILabel> titleLabel_, detailLabel_;
};
