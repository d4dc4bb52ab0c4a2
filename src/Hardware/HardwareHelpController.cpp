/*
 * Sets the title label's brand font and localized text once the view has loaded, if that outlet
 * exists.
 */
#include "Hardware/HardwareHelpController.h"

#include "settings/String+Localized.h"
#include "ui/Core/InterfaceScheme.h"

void HardwareHelpController::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (auto label = titleLabel()) {
        label->setFont(regularBrandedFontOfSize(16));
        label->setText(localized("Card activation help message"));
    }
}
