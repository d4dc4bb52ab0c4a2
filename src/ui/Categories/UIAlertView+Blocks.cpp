/*
 * Routes an alert's dismissal to a function stored on the alert, and builds the alert that leads
 * to the system settings on top of that. The delegate has no state: it finds the function through
 * the alert passed to it, so the handler is stored before the alert is shown.
 */
#include "ui/Categories/UIAlertView+Blocks.h"

#include <string_view>

#include "uikit/UIApplication.h"

namespace {

constexpr std::string_view kAlertHandlerKey = "kAlertHandlerKey";
constexpr std::string_view kAlertDelegateKey = "zd.alertView.handlerDelegate";

// The alert's delegate: the platform holds delegates weakly, so the alert keeps this one itself. It holds
// nothing of the alert's, so the two make no cycle.
class AlertHandlerDelegate : public UIAlertViewDelegate {
public:
    void alertViewDidDismissWithButtonIndex(UIAlertView& alertView, NSInteger buttonIndex) override {
        auto handler = alertView.associated<UIAlertViewHandler>(kAlertHandlerKey);
        if (handler && *handler) (*handler)(alertView, buttonIndex);
    }
};

}  // namespace

void showWithHandler(UIAlertView& alertView, UIAlertViewHandler handler) {
    // Clearing the entry matters for an alert shown again, which would otherwise still call its
    // earlier handler.
    if (handler) alertView.setAssociated(kAlertHandlerKey, std::move(handler));
    else alertView.removeAssociated(kAlertHandlerKey);
    auto delegate = std::make_shared<AlertHandlerDelegate>();
    alertView.setAssociated<std::shared_ptr<UIAlertViewDelegate>>(kAlertDelegateKey, delegate);
    alertView.setDelegate(delegate);
    alertView.show();
}

void showSettingsAccessAlert(const std::string& message, const std::string& cancelTitle,
                             const std::string& settingsTitle, std::function<void()> done) {
    auto alert = std::make_shared<UIAlertView>(std::string(), message, nullptr, cancelTitle,
                                               std::vector<std::string>{settingsTitle});
    showWithHandler(*alert, [done](UIAlertView& view, NSInteger index) {
        // There is a single other button, so an index that is not the cancel one means settings.
        // The page is opened before done runs, and done may be empty.
        if (index != view.cancelButtonIndex()) {
            if (auto url = NSURL::URLWithString(UIApplicationOpenSettingsURLString))
                UIApplication::sharedApplication()->openURL(*url);
        }
        if (done) done();
    });
}
