/*
 * Stores what a bar shows for one screen and reports edits to it. Each setter writes its field
 * first and then calls changed(), which runs the one installed handler synchronously, so the
 * handler already reads the new value. The single-item setters wrap their argument in a list and
 * go through the list setters, so one edit gives one notification.
 */
#include "uikit/UINavigationItem.h"

#include "uikit/UIBarButtonItem.h"
#include "uikit/UIView.h"

void UINavigationItem::changed() {
    if (changeHandler_) {
        // The handler may install another one or clear itself while it runs; calling a copy keeps
        // the running closure alive until it returns.
        auto handler = changeHandler_;
        handler();
    }
}

void UINavigationItem::setTitle(std::optional<std::string> title) {
    title_ = std::move(title);
    changed();
}

void UINavigationItem::setTitleView(std::shared_ptr<UIView> view) {
    titleView_ = std::move(view);
    changed();
}

std::shared_ptr<UIBarButtonItem> UINavigationItem::leftBarButtonItem() const { return left_.empty() ? nullptr : left_.front(); }

void UINavigationItem::setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool animated) {
    std::vector<std::shared_ptr<UIBarButtonItem>> items;
    // A null item leaves the list empty, which clears the whole left side.
    if (item) items.push_back(std::move(item));
    setLeftBarButtonItems(std::move(items), animated);
}

void UINavigationItem::setLeftBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool) {
    std::erase(items, nullptr);
    left_ = std::move(items);
    changed();
}

std::shared_ptr<UIBarButtonItem> UINavigationItem::rightBarButtonItem() const {
    return right_.empty() ? nullptr : right_.front();
}

void UINavigationItem::setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool animated) {
    std::vector<std::shared_ptr<UIBarButtonItem>> items;
    if (item) items.push_back(std::move(item));
    setRightBarButtonItems(std::move(items), animated);
}

void UINavigationItem::setRightBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool) {
    // Dropping nulls turns {a, null, b} into {a, b}, so rightBarButtonItem() returns null only for
    // an empty list.
    std::erase(items, nullptr);
    right_ = std::move(items);
    changed();
}

void UINavigationItem::setBackBarButtonItem(std::shared_ptr<UIBarButtonItem> item) {
    backItem_ = std::move(item);
    changed();
}

void UINavigationItem::setHidesBackButton(bool hides, bool) {
    hidesBackButton_ = hides;
    changed();
}

void UINavigationItem::setLeftItemsSupplementBackButton(bool s) {
    supplementsBackButton_ = s;
    changed();
}
