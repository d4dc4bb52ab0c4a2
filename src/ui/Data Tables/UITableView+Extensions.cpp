/*
 * Sizes a table's footer by laying it out at the table's width before measuring, and searches the
 * view tree for a focusable view.
 */
#include "ui/Data Tables/UITableView+Extensions.h"

#include <cmath>
#include <vector>

#include "uikit/UILabel.h"

namespace {

UIView* firstFocusable(UIView& view) {
    if (view.canBecomeFirstResponder()) return &view;
    // Walks a copy, so a change to the subview list cannot invalidate the loop.
    for (const auto& subview : std::vector<std::shared_ptr<UIView>>(view.subviews()))
        if (UIView* found = firstFocusable(*subview)) return found;
    return nullptr;
}

}  // namespace

void fitTableFooterView(UITableView& tableView, bool /*animated*/) {
    auto footer = tableView.tableFooterView();
    if (!footer) return;
    CGRect frame = footer->frame();
    frame.size.width = tableView.bounds().size.width;
    footer->setFrame(frame);
    for (const auto& subview : std::vector<std::shared_ptr<UIView>>(footer->subviews()))
        if (auto label = std::dynamic_pointer_cast<UILabel>(subview))
            label->setPreferredMaxLayoutWidth(label->bounds().size.width);
    footer->setNeedsLayout();
    footer->layoutIfNeeded();
    CGSize fitting = footer->systemLayoutSizeFittingSize(UILayoutFittingCompressedSize);
    // Read again because layout may have changed the frame; a fitting height of 120.7 becomes 120.
    frame = footer->frame();
    frame.size.height = std::floor(fitting.height);
    footer->setFrame(frame);
    tableView.setTableFooterView(footer);
}

std::shared_ptr<UIView> findFirstResponder(UITableView& tableView) {
    UIView* found = firstFocusable(tableView);
    // Turns the raw pointer into a shared one, null if no shared_ptr owns the view.
    return found ? std::static_pointer_cast<UIView>(found->weak_from_this().lock()) : nullptr;
}
