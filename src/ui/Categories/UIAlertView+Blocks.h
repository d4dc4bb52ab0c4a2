#pragma once
// Alerts that report the chosen button to a block instead of a delegate of the caller's. The block is kept
// on the alert (under "kHandlerAssociatedKey") for as long as the alert lives, so whatever it captures lives
// that long too; the alert's delegate becomes a small object that the alert itself keeps and that hands the
// button index to the block once the alert has been dismissed. The caller builds the alert (title, message,
// buttons) as usual first; any delegate set before is replaced. Main thread only.
#include <functional>
#include <memory>

#include "uikit/UIAlertView.h"

using UIAlertViewHandler = std::function<void(UIAlertView& alertView, NSInteger buttonIndex)>;

// Stores the handler (an empty one calls nothing), makes the alert report to it, and shows the alert.
void showWithHandler(UIAlertView& alertView, UIAlertViewHandler handler);

// The alert of a refused access (camera, microphone): the message, the cancel button and a button that opens
// the application's page of the system settings. `done` runs after either button.
void showSettingsAccessAlert(const std::string& message, const std::string& cancelTitle,
                             const std::string& settingsTitle, std::function<void()> done);
