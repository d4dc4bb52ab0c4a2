#pragma once
// DataRow: one row of a described table. It stores what the screen puts in it and does nothing itself: the
// receiver (DataReceiver) calls its closures and reads its height and payload at each table question. Rows
// are shared, not copied: the section's row list, every cell that shows the row and the screen may hold the
// same object. Closures that refer to the screen must hold it weakly, since the screen owns the receiver,
// which owns the sections and their rows.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/NSIndexPath.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"
#include "uikit/UITableView.h"

class DataRow : public NSObject {
public:
    // Produces the row's cell; every row the table displays needs one.
    using DisplayHandler =
        std::function<std::shared_ptr<UITableViewCell>(UITableView& tableView, const NSIndexPath& indexPath)>;
    // The user tapped the row (it has been deselected already).
    using SelectionHandler = std::function<void(UITableView& tableView, const NSIndexPath& indexPath)>;
    // The user committed an edit of the row (the delete confirmation).
    using EditingHandler = std::function<void(UITableView& tableView, const NSIndexPath& indexPath,
                                              UITableViewCellEditingStyle editingStyle)>;
    // The row's editing style; without one the row has the style none.
    using EditingStyleHandler =
        std::function<UITableViewCellEditingStyle(UITableView& tableView, const NSIndexPath& indexPath)>;

    DataRow() = default;

    // A free label for the screen; never read here.
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    // Answered to the table as is; the automatic dimension sizes the row from its cell.
    CGFloat height() const { return height_; }
    void setHeight(CGFloat height) { height_ = height; }
    const DisplayHandler& displayHandler() const { return displayHandler_; }
    void setDisplayHandler(DisplayHandler handler) { displayHandler_ = std::move(handler); }
    const SelectionHandler& selectionHandler() const { return selectionHandler_; }
    void setSelectionHandler(SelectionHandler handler) { selectionHandler_ = std::move(handler); }
    const EditingHandler& editingHandler() const { return editingHandler_; }
    void setEditingHandler(EditingHandler handler) { editingHandler_ = std::move(handler); }
    // The screen's payload (the card under "card", the brand under "brand", ...).
    const ValueDictionary& userInfo() const { return userInfo_; }
    ValueDictionary& userInfo() { return userInfo_; }
    void setUserInfo(ValueDictionary userInfo) { userInfo_ = std::move(userInfo); }
    const EditingStyleHandler& editingStyleHandler() const { return editingStyleHandler_; }
    void setEditingStyleHandler(EditingStyleHandler handler) { editingStyleHandler_ = std::move(handler); }
    // The swipe confirmation's title; none leaves the platform's own.
    const std::optional<std::string>& titleForDeleteConfirmationButton() const { return deleteTitle_; }
    void setTitleForDeleteConfirmationButton(std::optional<std::string> title) { deleteTitle_ = std::move(title); }

private:
    std::string identifier_;
    CGFloat height_ = UITableViewAutomaticDimension;
    DisplayHandler displayHandler_;
    SelectionHandler selectionHandler_;
    EditingHandler editingHandler_;
    ValueDictionary userInfo_;
    EditingStyleHandler editingStyleHandler_;
    std::optional<std::string> deleteTitle_;
};
