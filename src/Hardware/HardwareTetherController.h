#pragma once
// HardwareTetherController: the screen between a loyalty card's detail and the hardware card's service
// screen. It starts the Bluetooth scan with the partner filter, lists every card device the device manager
// has found (newest first), and starts the card service of the device the user taps, or of the device that
// was tethered before without a tap. As soon as a started service is ready it hands over: the service screen
// ("Hardware-card") takes its place in the navigation stack and the device is remembered as the tethered
// one. While nothing can be chosen the help screen ("Hardware-help") covers the list.
//
// The device layer posts on its Bluetooth queue: the handlers only add or remove registrations there and
// move every screen update, start and hand-over to the main operation queue.
#include <functional>
#include <memory>
#include <string>

#include "Hardware/HWHardwareService.h"
#include "Hardware/HardwareHelpController.h"
#include "foundation/NSNotificationCenter.h"
#include "ui/Data Tables/DataViewController.h"
#include "uikit/UILabel.h"

class ZDCard;

class HardwareTetherController : public DataViewController {
public:
    using DoneBlock = std::function<void()>;

    HardwareTetherController();
    ~HardwareTetherController() override;

    const std::shared_ptr<ZDCard>& card() const { return card_; }
    void setCard(std::shared_ptr<ZDCard> card) { card_ = std::move(card); }
    const DoneBlock& doneBlock() const { return doneBlock_; }
    void setDoneBlock(DoneBlock block) { doneBlock_ = std::move(block); }
    // The hardware card's product name ("Card Name" of the Info dictionary).
    const std::string& hardwareBrand() const { return hardwareBrand_; }
    bool visible() const { return visible_; }
    bool relaunched() const { return relaunched_; }

    // The two-line title in the navigation bar, made on first use.
    std::shared_ptr<UILabel> headerLabel();
    // The help screen that covers the list, made on first use from this screen's storyboard.
    std::shared_ptr<HardwareHelpController> helpController();

    // Rotation of the scan indicator under the animation key "Spin".
    static void startSpinOfView(const std::shared_ptr<UIView>& view);
    static void stopSpinOfView(const std::shared_ptr<UIView>& view);

    // Shows the one-time Bluetooth alert 5 seconds later when Bluetooth is still off and the screen shown.
    void notifyAboutDisabledBluetooth();
    // Starts the service, or hands over to the service screen when it is ready (main thread).
    void startHardwareCardService(const std::shared_ptr<HWHardwareService>& service);
    // The listed service of the tethered device, or null.
    std::shared_ptr<HWHardwareService> tetheredCardService() const;
    // Observes the state of every listed service, then starts the tethered one and redraws on the main queue.
    void processFoundHardwareCardServices();
    void reloadHeaderView();
    void reloadData();

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    CGFloat tableViewHeightForHeaderInSection(UITableView& tableView, NSInteger section) override;

    void hardwareServiceConnected(const NSNotification& notification);
    void hardwareServiceDisconnected(const NSNotification& notification);
    void hardwareServiceStateChanged(const NSNotification& notification);
    void hardwareManagerStateChanged(const NSNotification& notification);

    static constexpr double kBluetoothCheckDelay = 5.0;

private:
    std::shared_ptr<HardwareTetherController> self();
    void showHelpView();
    void hideHelpView();
    void redrawOnMain();

    std::shared_ptr<ZDCard> card_;
    DoneBlock doneBlock_;
    std::string hardwareBrand_;
    bool visible_ = false;
    bool relaunched_ = false;
    std::shared_ptr<UILabel> headerLabel_;
    std::shared_ptr<HardwareHelpController> helpController_;
};
