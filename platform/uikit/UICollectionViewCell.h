#pragma once
// UICollectionViewCell: one item of a collection. Its content goes into contentView; while selected or
// highlighted it shows its selected background view (when it has one) and highlights the labels and image
// views of its content.
#include <memory>
#include <string>

#include "uikit/UIView.h"

class UICollectionViewCell : public UIView {
public:
    UICollectionViewCell();
    explicit UICollectionViewCell(CGRect frame);

    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    void setReuseIdentifier(std::string id) { reuseIdentifier_ = std::move(id); }
    std::shared_ptr<UIView> contentView() const { return contentView_; }
    const std::shared_ptr<UIView>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<UIView> view);
    const std::shared_ptr<UIView>& selectedBackgroundView() const { return selectedBackgroundView_; }
    void setSelectedBackgroundView(std::shared_ptr<UIView> view);

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);

    virtual void prepareForReuse();
    void layoutSubviews() override;

private:
    void updateAppearance();
    std::string reuseIdentifier_;
    std::shared_ptr<UIView> contentView_, backgroundView_, selectedBackgroundView_;
    bool selected_ = false, highlighted_ = false;
};
