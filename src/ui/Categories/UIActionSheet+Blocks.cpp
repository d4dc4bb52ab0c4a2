/*
 * Routes an action sheet's click to a stored function. Showing puts both the function and a
 * stateless delegate on the sheet, and the delegate looks the function up when the click arrives,
 * so it needs no reference to either.
 */
#include "ui/Categories/UIActionSheet+Blocks.h"

#include <string_view>

namespace {

constexpr std::string_view kHandlerAssociatedKey = "kHandlerAssociatedKey";
constexpr std::string_view kHandlerDelegateKey = "zd.actionSheet.handlerDelegate";

// The sheet's delegate, kept by the sheet itself since the platform holds delegates weakly.
class HandlerDelegate : public UIActionSheetDelegate {
public:
    void actionSheetClickedButtonAtIndex(UIActionSheet& actionSheet, NSInteger buttonIndex) override {
        auto handler = actionSheet.associated<UIActionSheetHandler>(kHandlerAssociatedKey);
        if (handler && *handler) (*handler)(actionSheet, buttonIndex);
    }
};

}  // namespace

void showInView(UIActionSheet& actionSheet, const std::shared_ptr<UIView>& view, UIActionSheetHandler handler) {
    // An empty handler removes the entry, so a sheet shown a second time does not call the handler
    // of its first showing.
    if (handler) actionSheet.setAssociated(kHandlerAssociatedKey, std::move(handler));
    else actionSheet.removeAssociated(kHandlerAssociatedKey);
    auto delegate = std::make_shared<HandlerDelegate>();
    actionSheet.setAssociated<std::shared_ptr<UIActionSheetDelegate>>(kHandlerDelegateKey, delegate);
    actionSheet.setDelegate(delegate);
    actionSheet.showInView(view);
}
