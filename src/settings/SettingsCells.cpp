#include "settings/SettingsCells.h"

#include <algorithm>

#include "ui/Core/InterfaceScheme.h"
#include "uikit/UILabel.h"
#include "uikit/UINib.h"
#include "uikit/UITableView.h"
#include "uikit/UITableViewCell.h"

namespace {

// The detail is always empty in the choice lists: the title takes the row's width up to its margin (or the
// tick, which narrows the content), so that a long name is not cut short beside nothing.
constexpr CGFloat kSideMargin = 16;

// A title too long for one line goes on over further lines, whole, and the row grows to hold it.
class PickerCell : public UITableViewCell {
public:
    using UITableViewCell::UITableViewCell;
    CGSize systemLayoutSizeFittingSize(CGSize target) const override {
        CGSize size = UITableViewCell::systemLayoutSizeFittingSize(target);
        size.height = std::max<CGFloat>(kRowHeight, size.height + 2 * kLineMargin);
        return size;
    }

private:
    static constexpr CGFloat kRowHeight = 44;
    static constexpr CGFloat kLineMargin = 11;  // above and below the title
};

std::shared_ptr<UITableViewCell> makePickerCell() {
    auto cell = std::make_shared<PickerCell>(UITableViewCellStyle::Default, std::string(kPickerCellName));
    auto content = cell->contentView();
    const CGFloat width = content->bounds().size.width, height = content->bounds().size.height;
    auto title = std::make_shared<UILabel>(CGRectMake(kSideMargin, 0, width - 2 * kSideMargin, height));
    title->setTag(101);
    title->setFont(lightBrandedFontOfSize(17));
    title->setNumberOfLines(0);
    title->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    content->addSubview(title);
    auto detail = std::make_shared<UILabel>(CGRectMake(width - 110, 0, 100, height));
    detail->setTag(102);
    detail->setFont(lightBrandedFontOfSize(15));
    detail->setTextAlignment(NSTextAlignment::Right);
    detail->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleHeight);
    content->addSubview(detail);
    return cell;
}
}  // namespace

void registerSettingsNibs() {
    UINib::registerNib(std::string(kPickerCellName), [] { return std::vector<std::shared_ptr<UIView>>{makePickerCell()}; });
}

std::shared_ptr<UITableViewCell> dequeuePickerCell(UITableView& tableView, const NSIndexPath& indexPath,
                                                   const std::optional<std::string>& title, bool checked) {
    auto cell = tableView.dequeueReusableCellWithIdentifier(std::string(kPickerCellName), indexPath);
    if (auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(101))) label->setText(title);
    if (auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(102))) label->setText(std::nullopt);
    cell->setAccessoryType(checked ? UITableViewCellAccessoryType::Checkmark : UITableViewCellAccessoryType::None);
    return cell;
}
