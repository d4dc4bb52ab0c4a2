#include "cardedit/CardEditSupport.h"

#include <mutex>

#include "app/SynchronizationRunner.h"
#include "foundation/Log.h"
#include "foundation/NSException.h"
#include "store/ZDBrand.h"
#include "uikit/UIViewController.h"

namespace {

std::mutex& providerMutex() {
    static std::mutex mutex;
    return mutex;
}

CameraAuthorization::Provider& provider() {
    static CameraAuthorization::Provider value;
    return value;
}

std::mutex& runnerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::weak_ptr<SynchronizationRunner>& runnerSlot() {
    static std::weak_ptr<SynchronizationRunner> runner;
    return runner;
}

}  // namespace

AVAuthorizationStatus CameraAuthorization::authorizationStatus() {
    std::function<AVAuthorizationStatus()> status;
    {
        std::lock_guard<std::mutex> lock(providerMutex());
        status = provider().status;
    }
    return status ? status() : AVAuthorizationStatus::Authorized;
}

void CameraAuthorization::requestAccess(RequestHandler handler) {
    std::function<void(RequestHandler)> request;
    {
        std::lock_guard<std::mutex> lock(providerMutex());
        request = provider().request;
    }
    if (request) {
        request(std::move(handler));
    } else if (handler) {
        handler(true);
    }
}

void CameraAuthorization::setProvider(Provider value) {
    std::lock_guard<std::mutex> lock(providerMutex());
    provider() = std::move(value);
}

void setBarcodeFinishing(UIViewController& controller, CardBarcodeFinishing handler) {
    controller.setAssociated(CardBarcodeOnFinishingKey, std::move(handler));
}

CardBarcodeFinishing barcodeFinishing(const UIViewController& controller) {
    return controller.associated<CardBarcodeFinishing>(CardBarcodeOnFinishingKey).value_or(nullptr);
}

void setMagnetDoneBlock(UIViewController& controller, CardMagnetDoneBlock handler) {
    controller.setAssociated(CardMagnetDoneBlockKey, std::move(handler));
}

CardMagnetDoneBlock magnetDoneBlock(const UIViewController& controller) {
    return controller.associated<CardMagnetDoneBlock>(CardMagnetDoneBlockKey).value_or(nullptr);
}

void setMagnetBrand(UIViewController& controller, const std::shared_ptr<ZDBrand>& brand) {
    controller.setAssociated(CardMagnetBrandKey, brand);
}

std::shared_ptr<ZDBrand> magnetBrand(const UIViewController& controller) {
    return controller.associated<std::shared_ptr<ZDBrand>>(CardMagnetBrandKey).value_or(nullptr);
}

void setCameraCompletion(UIViewController& controller, CardCameraCompletion handler) {
    controller.setAssociated(CardCameraCompletionKey, std::move(handler));
}

CardCameraCompletion cameraCompletion(const UIViewController& controller) {
    return controller.associated<CardCameraCompletion>(CardCameraCompletionKey).value_or(nullptr);
}

void setCardSynchronizationRunner(const std::shared_ptr<SynchronizationRunner>& runner) {
    std::lock_guard<std::mutex> lock(runnerMutex());
    runnerSlot() = runner;
}

std::shared_ptr<SynchronizationRunner> cardSynchronizationRunner() {
    std::lock_guard<std::mutex> lock(runnerMutex());
    return runnerSlot().lock();
}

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
