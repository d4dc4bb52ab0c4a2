#pragma once
// UITableViewCell: one row of a table. Its content goes into contentView; the standard styles lay out a
// text label, a detail label and an image view (made on first use). The accessory (an indicator or a view
// of the caller's) sits at the right edge outside the content view. While selected or highlighted, a
// cell whose selection style is not None shows its selected background view (a light grey one unless
// set) and highlights the labels and image views of its content. Cells are made by the table's factories
// or by the data source and handed out again after prepareForReuse.
#include <memory>
#include <optional>
#include <string>

#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIView.h"

enum class UITableViewCellStyle { Default = 0, Value1 = 1, Value2 = 2, Subtitle = 3 };
enum class UITableViewCellSelectionStyle { None = 0, Blue = 1, Gray = 2, Default = 3 };
enum class UITableViewCellAccessoryType {
    None = 0,
    DisclosureIndicator = 1,
    DetailDisclosureButton = 2,
    Checkmark = 3,
    DetailButton = 4,
};
enum class UITableViewCellEditingStyle { None = 0, Delete = 1, Insert = 2 };

class UIButton;

class UITableViewCell : public UIView {
public:
    explicit UITableViewCell(UITableViewCellStyle style = UITableViewCellStyle::Default,
                             std::string reuseIdentifier = {});
    explicit UITableViewCell(CGRect frame);

    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    void setReuseIdentifier(std::string identifier) { reuseIdentifier_ = std::move(identifier); }
    UITableViewCellStyle style() const { return style_; }

    std::shared_ptr<UIView> contentView();
    // The standard labels and image view; detailTextLabel is null for the default style.
    std::shared_ptr<UILabel> textLabel();
    std::shared_ptr<UILabel> detailTextLabel();
    std::shared_ptr<UIImageView> imageView();

    UITableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(UITableViewCellAccessoryType type);
    const std::shared_ptr<UIView>& accessoryView() const { return accessoryView_; }
    void setAccessoryView(std::shared_ptr<UIView> view);
    UITableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(UITableViewCellSelectionStyle s) { selectionStyle_ = s; }

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated = false);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated = false);

    const std::shared_ptr<UIView>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<UIView> view);
    // A light grey view unless set.
    std::shared_ptr<UIView> selectedBackgroundView();
    void setSelectedBackgroundView(std::shared_ptr<UIView> view);
    UIEdgeInsets separatorInset() const { return separatorInset_; }
    void setSeparatorInset(UIEdgeInsets i) {
        separatorInset_ = i;
        setNeedsLayout();
    }
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated = false);
    // Whether the delete confirmation of a swipe is showing.
    bool showingDeleteConfirmation() const { return deleteButton_ != nullptr; }
    std::shared_ptr<UIButton> deleteConfirmationButton() const { return deleteButton_; }

    // Called before the table hands the cell out again.
    virtual void prepareForReuse();

    void layoutSubviews() override;
    void drawRect(CGRect rect) override;
    CGSize systemLayoutSizeFittingSize(CGSize targetSize) const override;
    CGSize sizeThatFits(CGSize size) const override;

    // For the table: its separator line, and the delete confirmation of a swipe.
    void setSeparator(bool visible, std::shared_ptr<UIColor> color);
    void showDeleteConfirmation(const std::shared_ptr<UIButton>& button);
    void hideDeleteConfirmation();
    // The room the table's section index takes at the right edge: the content and the accessory keep
    // clear of it, as on the phone platform.
    void setSectionIndexWidth(CGFloat width);
    CGFloat sectionIndexWidth() const { return sectionIndexWidth_; }

private:
    void commonInit();
    void updateSelectionAppearance();
    CGFloat accessoryWidth() const;
    void layoutStandardViews(CGRect content);

    std::string reuseIdentifier_;
    UITableViewCellStyle style_ = UITableViewCellStyle::Default;
    std::shared_ptr<UIView> contentView_;
    std::shared_ptr<UILabel> textLabel_, detailTextLabel_;
    std::shared_ptr<UIImageView> imageView_;
    UITableViewCellAccessoryType accessoryType_ = UITableViewCellAccessoryType::None;
    std::shared_ptr<UIView> accessoryView_;
    UITableViewCellSelectionStyle selectionStyle_ = UITableViewCellSelectionStyle::Default;
    bool selected_ = false, highlighted_ = false, editing_ = false;
    CGFloat sectionIndexWidth_ = 0;
    std::shared_ptr<UIView> backgroundView_, selectedBackgroundView_;
    UIEdgeInsets separatorInset_{0, 15, 0, 0};
    std::shared_ptr<UIView> separator_;
    std::shared_ptr<UIButton> deleteButton_;
};

// UITableViewHeaderFooterView: a section header or footer with a text label, as the table shows a
// section's title.
class UITableViewHeaderFooterView : public UIView {
public:
    explicit UITableViewHeaderFooterView(std::string reuseIdentifier = {});
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    std::shared_ptr<UIView> contentView();
    std::shared_ptr<UILabel> textLabel();
    void layoutSubviews() override;

private:
    std::string reuseIdentifier_;
    std::shared_ptr<UIView> contentView_;
    std::shared_ptr<UILabel> textLabel_;
};
