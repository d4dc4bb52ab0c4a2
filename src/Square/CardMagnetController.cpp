#include "Square/CardMagnetController.h"

#include "analytics/EventsTracker.h"
#include "audio/AVAudioSession.h"
#include "cardedit/Luhn.h"
#include "dispatch/NSOperationQueue.h"
#include "dispatch/NSThread.h"
#include "foundation/NSBundle.h"
#include "foundation/NSErrorObject.h"
#include "foundation/NSURL.h"
#include "settings/String+Localized.h"
#include "store/LocalizedString.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "ui/Categories/UIAlertView+Blocks.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIApplication.h"
#include "util/Execution.h"
#include "util/LanguageExtensions.h"
#include "util/String+Extensions.h"

namespace {

constexpr const char* kMagnetTagAction = "Карта KX";
constexpr const char* kTagReading = "Считывание";
constexpr const char* kErrorScreen = "Создание/редактирование карты";
constexpr const char* kErrorType = "Изменить карты";
constexpr const char* kStripeErrorName = "Ошибка магнитной полосы";
constexpr const char* kBankCardErrorName = "Ошибка банковской карты";
// Shown in place of the instruction for two seconds after a failed swipe; a fixed text, not a key.
constexpr const char* kReadErrorText = "Ошибка считывания.\rПовторите еще раз.";
constexpr double kReadErrorDuration = 2.0;

}  // namespace

CardMagnetController::CardMagnetController()
    : reader_(ZDSquareCardReader::create()), application_(infoText("Application display name")) {}

CardMagnetController::~CardMagnetController() {
    NSNotificationCenter::defaultCenter().removeObserver(dynamic_cast<const void*>(this));
    if (reader_) reader_->stop();
}

void CardMagnetController::cancelButtonTouch(const std::shared_ptr<NSObject>&) {
    if (doneBlock_) doneBlock_(true, ValueDictionary{});
}

void CardMagnetController::startReading() {
    auto self = std::static_pointer_cast<CardMagnetController>(shared_from_this());
    auto& center = NSNotificationCenter::defaultCenter();
    // Swipes are listened for before capture starts: one decoded the moment it starts must not be lost.
    // The first plugged state is not: the instruction below reads it.
    if (!observing_)
        center.addObserver(self, ZDSquareCardReaderDidSwipeCard, &CardMagnetController::readerDidSwipeCard, reader_);
    reader_->start();
    reloadData();
    if (observing_) return;
    observing_ = true;
    center.addObserver(self, ZDSquareCardReaderDidChangeState, &CardMagnetController::readerDidChangeState, reader_);
}

void CardMagnetController::stopReading() {
    reader_->stop();
    auto& center = NSNotificationCenter::defaultCenter();
    const NSObject* sender = reader_.get();
    center.removeObserver(dynamic_cast<const void*>(this), ZDSquareCardReaderDidChangeState, sender);
    center.removeObserver(dynamic_cast<const void*>(this), ZDSquareCardReaderDidSwipeCard, sender);
    observing_ = false;
}

void CardMagnetController::requestRecordAccess(const std::string& message,
                                               std::function<void(bool authorized)> completion) {
    auto session = AVAudioSession::sharedInstance();
    switch (session->recordPermission()) {
    case AVAudioSessionRecordPermissionGranted:
        if (completion) completion(true);
        return;
    case AVAudioSessionRecordPermissionUndetermined:
        session->requestRecordPermission([completion](bool granted) {
            performInMain([completion, granted] {
                if (completion) completion(granted);
            });
        });
        return;
    default:
        break;
    }
    showSettingsAccessAlert(message, localized("Close"), localized("Settings"), [completion] {
        if (completion) completion(false);
    });
}

void CardMagnetController::viewDidLoad() {
    UIViewController::viewDidLoad();
    EventsTracker::sharedTracker()->sendTagScreenView("Редактирование магнитной полосы карты");
}

void CardMagnetController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    auto message = replaced(localized("Microphone magnet access template"), "[application]", application_);
    std::weak_ptr<CardMagnetController> weak = std::static_pointer_cast<CardMagnetController>(shared_from_this());
    requestRecordAccess(message, [weak](bool authorized) {
        auto self = weak.lock();
        if (self && authorized) self->startReading();
    });
}

void CardMagnetController::viewDidDisappear(bool animated) {
    stopReading();
    UIViewController::viewDidDisappear(animated);
}

void CardMagnetController::reloadData() {
    auto label = helpTextView();
    auto image = helpImageView();
    if (label) {
        label->setFont(regularBrandedFontOfSize(16));
        label->setAttributedText(nullptr);
    }
    bool plugged = reader_->state() == ZDSquareCardStatePlugged;
    if (label)
        label->setText(localized(plugged ? "Swipe card via magnet card reader"
                                         : "Insert your magnet card reader to microphone input"));
    if (image) image->setImage(UIImage::imageNamed(plugged ? "stripe-help" : "square-help"));
}

void CardMagnetController::readerDidChangeState(const NSNotification&) {
    // On the thread that reloaded the reader's state.
    if (reader_->state() == ZDSquareCardStatePlugged)
        EventsTracker::sharedTracker()->sendTagEventAction(kMagnetTagAction, kTagReading, "Считыватель подключен");
    std::weak_ptr<CardMagnetController> weak = std::static_pointer_cast<CardMagnetController>(shared_from_this());
    NSOperationQueue::mainQueue()->addOperationWithBlock([weak] {
        if (auto self = weak.lock()) self->reloadData();
    });
}

void CardMagnetController::readerDidSwipeCard(const NSNotification& notification) {
    // On the audio thread: read what the swipe brought, then handle it on the main queue.
    std::optional<NSError> error;
    std::optional<std::string> characters;
    if (auto it = notification.userInfo.find(ZDSquareCardReaderErrorKey); it != notification.userInfo.end())
        error = errorFromValue(it->second);
    if (auto it = notification.userInfo.find(ZDSquareCardReaderNumberKey); it != notification.userInfo.end())
        characters = it->second.asString();
    std::weak_ptr<CardMagnetController> weak = std::static_pointer_cast<CardMagnetController>(shared_from_this());
    performInMain([weak, error, characters] {
        if (auto self = weak.lock()) self->handleSwipe(error, characters);
    });
}

bool CardMagnetController::isRefusedStripe(const std::string& characters) const {
    auto number = ZDCard::stripMagneticString(characters);
    auto type = Luhn::typeFromString(number);
    // A bank card's track 1 ("%B<account number>^...") has no "=": its account number is read from the track.
    if (type == Luhn::CardType::Invalid) type = Luhn::typeFromTrack1String(number);
    auto context = managedObjectContext(NSThread::currentThread());
    if (context && context->fetchCard(ValueDictionary{{"printedText", Value(std::string(CardMagnetUnlockPrintedCode))}}))
        return false;
    if (brand_ && brand_->numberValid(number)) return false;
    return type != Luhn::CardType::Unsupported && type != Luhn::CardType::Invalid;
}

void CardMagnetController::handleSwipe(const std::optional<NSError>& error,
                                       const std::optional<std::string>& characters) {
    auto tracker = EventsTracker::sharedTracker();
    if (error) {
        if (auto label = helpTextView()) label->setText(std::string(kReadErrorText));
        tracker->sendTagErrorScreen(kErrorScreen, kTagReading, kErrorType, kStripeErrorName);
        std::weak_ptr<CardMagnetController> weak =
            std::static_pointer_cast<CardMagnetController>(shared_from_this());
        performWithDelay(kReadErrorDuration, [weak] {
            if (auto self = weak.lock()) self->reloadData();
        });
        return;
    }
    if (!characters || characters->empty()) return;

    std::string label = "custom";
    if (brand_)
        if (auto name = brand_->name())
            if (auto text = name->currentLanguageValue()) label = *text;
    tracker->sendTagEventAction(kMagnetTagAction, kTagReading, label);

    if (!isRefusedStripe(*characters)) {
        if (doneBlock_) doneBlock_(false, ValueDictionary{{std::string(CardMagnetNumberKey), Value(*characters)}});
        return;
    }
    tracker->sendTagErrorScreen(kErrorScreen, kTagReading, kErrorType, kBankCardErrorName);
    auto alert = std::make_shared<UIAlertView>(
        localized("Unable to save card"), replaced(localized("Bank card detected template"), "[application]", application_),
        nullptr, localized("Ok"));
    alert->show();
}
