#pragma once
// What the card-editing screens need from neighbours that are not built here:
//   - the camera permission (status and the platform's question), replaceable so that tests and the
//     capture layer can answer it;
//   - how a sub-screen of the card form receives its result handler: the scanner, the stripe screen and the
//     card camera are built by other folders, so the form hands each its handler as an associated value of
//     the destination controller, stored under the name of the property that the screen reports through;
//   - the runner on which a saved card's synchronisation is queued (the application delegate's).
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "foundation/Value.h"

class SynchronizationRunner;
class UIViewController;
class ZDBrand;

// ---- Camera permission
enum class AVAuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

class CameraAuthorization {
public:
    using RequestHandler = std::function<void(bool granted)>;
    struct Provider {
        std::function<AVAuthorizationStatus()> status;
        // Asks the user; the answer may come on any thread.
        std::function<void(RequestHandler)> request;
    };
    // The camera of this build is fed by files and needs no permission: authorised until a provider says
    // otherwise.
    static AVAuthorizationStatus authorizationStatus();
    static void requestAccess(RequestHandler handler);
    // Replaces the answers (an empty provider restores the default).
    static void setProvider(Provider provider);
};

// ---- Result handlers of the form's presented sub-screens
// The barcode scan flow: the result's raw value (Cancelled 0, Scanned 1, RequiredManual 2, RequiredPrint 3)
// and its options ("barcodeType", "barcodeText").
using CardBarcodeFinishing = std::function<void(long result, const ValueDictionary& options)>;
inline constexpr std::string_view CardBarcodeOnFinishingKey = "onFinishing";
// The stripe screen: cancelled, and the media info with the stripe text under "number".
using CardMagnetDoneBlock = std::function<void(bool cancelled, const ValueDictionary& mediaInfo)>;
inline constexpr std::string_view CardMagnetDoneBlockKey = "doneBlock";
inline constexpr std::string_view CardMagnetBrandKey = "brand";
// The card camera: canceled, and the media dictionary with the photo under the image-picker keys.
using CardCameraCompletion = std::function<void(bool canceled, const std::optional<ValueDictionary>& options)>;
inline constexpr std::string_view CardCameraCompletionKey = "completion";

void setBarcodeFinishing(UIViewController& controller, CardBarcodeFinishing handler);
CardBarcodeFinishing barcodeFinishing(const UIViewController& controller);
void setMagnetDoneBlock(UIViewController& controller, CardMagnetDoneBlock handler);
CardMagnetDoneBlock magnetDoneBlock(const UIViewController& controller);
void setMagnetBrand(UIViewController& controller, const std::shared_ptr<ZDBrand>& brand);
std::shared_ptr<ZDBrand> magnetBrand(const UIViewController& controller);
void setCameraCompletion(UIViewController& controller, CardCameraCompletion handler);
CardCameraCompletion cameraCompletion(const UIViewController& controller);

// ---- Card synchronisation after a save
// The application delegate's runner; a saved card is queued on it. Without one the card waits for the next
// synchronisation run (logged).
void setCardSynchronizationRunner(const std::shared_ptr<SynchronizationRunner>& runner);
std::shared_ptr<SynchronizationRunner> cardSynchronizationRunner();

// ---- Segues to screens of other folders
// Performs the segue; when its destination scene is not registered (the screen's folder is not part of the
// build) the fault is logged and nothing opens. Answers whether the segue ran.
bool performSegueIfAvailable(UIViewController& controller, std::string_view identifier,
                             const std::shared_ptr<class NSObject>& sender);
