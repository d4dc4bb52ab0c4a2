#include "cardedit/CardEditSupport.h"

#include "foundation/Log.h"
#include "foundation/NSException.h"
#include "uikit/UIViewController.h"

bool performSegueIfAvailable(UIViewController& controller, std::string_view identifier,
                             const std::shared_ptr<NSObject>& sender) {
    try {
        controller.performSegueWithIdentifier(identifier, sender);
        return true;
    } catch (const NSException& exception) {
        ZDLogError("The segue '{}' cannot open: {}", identifier, exception.reason());
        return false;
    }
}
