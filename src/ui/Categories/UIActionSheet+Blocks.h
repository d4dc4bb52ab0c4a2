#pragma once
// Action sheets that report the clicked button to a block, as UIAlertView+Blocks does for alerts: the block
// is kept on the sheet (under "kHandlerAssociatedKey") and called when a button is clicked, before the sheet
// goes away. Any delegate set before is replaced. Main thread only.
#include <functional>
#include <memory>

#include "uikit/UIActionSheet.h"

using UIActionSheetHandler = std::function<void(UIActionSheet& actionSheet, NSInteger buttonIndex)>;

// Stores the handler (an empty one calls nothing), makes the sheet report to it, and shows it over the
// screen the view is on.
void showInView(UIActionSheet& actionSheet, const std::shared_ptr<UIView>& view, UIActionSheetHandler handler);
