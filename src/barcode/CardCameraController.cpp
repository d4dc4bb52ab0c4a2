#include "barcode/CardCameraController.h"

void CardCameraController::viewDidLoad() {
    UINavigationController::viewDidLoad();
    // Presented modally, the flow decides the status bar itself (hidden).
    setModalPresentationCapturesStatusBarAppearance(true);
}
