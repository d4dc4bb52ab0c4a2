#pragma once
// HardwareServiceController: the screen of the tethered hardware card. It shows the card's battery, the
// loyalty card the device holds now and either the card chosen for writing with its record control or,
// after a successful write, a one-line confirmation. Battery reads are reported and redraw the table;
// losing the device pops the screen unless the write has already succeeded.
//
// Writing runs on the screen's own serial queue "com.zendarox.hardwareRecording": the stripe text goes to
// the device, is verified first where the firmware can, and is committed unless the device refused a bank
// card. Any step that fails or times out ends the write as failed: nothing is stored as recorded.
#include <functional>
#include <memory>
#include <string>

#include "Hardware/HWCardHardwareService.h"
#include "dispatch/NSOperationQueue.h"
#include "foundation/NSNotificationCenter.h"
#include "ui/Data Tables/DataViewController.h"
#include "uikit/UIView.h"

class ZDCard;

inline constexpr std::string_view HardwareRecordingQueueName = "com.zendarox.hardwareRecording";
inline constexpr std::string_view HardwareFooterConstraintIdentifier = "Footer-bottom";

class HardwareServiceController : public DataViewController {
public:
    enum class State { Iddle, Processing, Recorded, Failed };
    using DoneBlock = std::function<void()>;

    HardwareServiceController() = default;
    ~HardwareServiceController() override;

    // Outlet: the bottom bar, with its button (tag 102).
    const std::shared_ptr<UIView>& footerView() const { return footerView_; }
    void setFooterView(std::shared_ptr<UIView> view) { footerView_ = std::move(view); }
    const DoneBlock& doneBlock() const { return doneBlock_; }
    void setDoneBlock(DoneBlock block) { doneBlock_ = std::move(block); }
    State state() const { return state_; }
    const std::shared_ptr<ZDCard>& magnetCard() const { return magnetCard_; }
    void setMagnetCard(std::shared_ptr<ZDCard> card) { magnetCard_ = std::move(card); }
    const std::shared_ptr<HWCardHardwareService>& hardwareCardService() const { return hardwareCardService_; }
    // Moves the battery observation from the old service to the new one.
    void setHardwareCardService(std::shared_ptr<HWCardHardwareService> service);
    // The recording queue, made on first use.
    std::shared_ptr<NSOperationQueue> backgroundQueue();

    // The close control's action: runs the done block.
    virtual void closeButtonTouch(const std::shared_ptr<NSObject>& sender);
    // The record control's action: starts writing the chosen card (main thread).
    virtual void recordMagnetCard();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    virtual void hardwareServiceStateChanged(const NSNotification& notification);
    virtual void observeValueForKeyPath(std::string_view keyPath);

    void reloadData();
    void reloadHeaderView(bool animated);
    void reloadFooterView(bool animated);

private:
    void finalizeMagnetCard(const std::shared_ptr<ZDCard>& card, const std::shared_ptr<HWCardHardwareService>& service);
    void failMagnetCard(const std::shared_ptr<ZDCard>& card, const std::shared_ptr<HWCardHardwareService>& service,
                        bool bankCard);
    void endRecording(State state);
    void redraw(bool animated);
    std::shared_ptr<DataRow> batteryRow(const std::shared_ptr<HWCardHardwareService>& service);
    std::shared_ptr<DataRow> cardRow(const std::shared_ptr<ZDCard>& card, const std::string& cellIdentifier);
    std::shared_ptr<HardwareServiceController> self();

    std::shared_ptr<UIView> footerView_;
    DoneBlock doneBlock_;
    State state_ = State::Iddle;
    std::shared_ptr<ZDCard> magnetCard_;
    std::shared_ptr<HWCardHardwareService> hardwareCardService_;
    std::shared_ptr<NSOperationQueue> backgroundQueue_;
};
