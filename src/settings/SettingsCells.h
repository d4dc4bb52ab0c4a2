#pragma once
// The cell file "Cell01" that every choice list of the application registers with its picker: a title label
// (tag 101) and a detail label (tag 102), with the check mark as the accessory.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/NSIndexPath.h"

class UITableView;
class UITableViewCell;

inline constexpr std::string_view kPickerCellName = "Cell01";

// Registers the application's cell files (at start-up, before any picker loads).
void registerSettingsNibs();

// A "Cell01" cell for the row with the title, an empty detail and the check mark when checked.
std::shared_ptr<UITableViewCell> dequeuePickerCell(UITableView& tableView, const NSIndexPath& indexPath,
                                                   const std::optional<std::string>& title, bool checked);
