#pragma once
// Table-view extensions of the sign-in screens: a table footer sized to the content its constraints lay
// out, and the first view of the table that can take the keyboard focus. Main thread only.
#include <memory>

#include "uikit/UITableView.h"

// Makes the table's footer view as wide as the table, lets its direct label subviews wrap at their current
// widths, measures the footer at its compressed fitting size and gives it that height rounded down to a
// whole point, then assigns it to the table again so that the table takes the new height. Nothing happens
// without a footer. The flag is accepted for callers and changes nothing: the change is never animated.
void fitTableFooterView(UITableView& tableView, bool animated = false);

// The first view, depth-first from the table itself (a view, then each subview back to front with its
// whole subtree), that can become the first responder, whether or not it has the focus; null when none.
std::shared_ptr<UIView> findFirstResponder(UITableView& tableView);
