#pragma once
// KelvoBannerController: the partner bank's small banner: a title, three promotions behind their own buttons
// (each reports its event and hands its link to the system) and a close button that asks the host to hide
// the banner. Storyboard "Cards", identifier "Kelvo-Banner".
#include <memory>
#include <string_view>

#include "uikit/UIViewController.h"

class KelvoBannerController;
class UIButton;
class UILabel;

class KelvoBannerControllerDelegate {
public:
    virtual ~KelvoBannerControllerDelegate() = default;
    // Optional: hosts that hide the banner answer it.
    virtual bool respondsToKelvoBannerControllerDidCancel() const { return false; }
    virtual void kelvoBannerControllerDidCancel(KelvoBannerController&) {}
};

class KelvoBannerController : public UIViewController {
public:
    KelvoBannerController() = default;
    static std::shared_ptr<KelvoBannerController> instantiateScene();

    std::shared_ptr<KelvoBannerControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<KelvoBannerControllerDelegate>& d) { delegate_ = d; }
    std::shared_ptr<UILabel> titleLabel() const { return titleLabel_.lock(); }
    void setTitleLabel(const std::shared_ptr<UILabel>& label) { titleLabel_ = label; }

    void viewDidLoad() override;
    void closeBannerButtonTouched(UIButton& sender);
    void actionBannerButtonTouched(UIButton& sender);

    // The promotions' links: two advertising redirects and the fines application's store page.
    static constexpr std::string_view kMobileLink = "http://ad.adriver.ru/cgi-bin/click.cgi?sid=1&bt=21&ad=612871&pid=2471534&bid=4812432";
    static constexpr std::string_view kOppLink = "http://ad.adriver.ru/cgi-bin/click.cgi?sid=1&bt=21&ad=612871&pid=2471535&bid=4812433";
    static constexpr std::string_view kFinesLink = "https://itunes.apple.com/ru/app/shtrafy-gibdd/id590253934?mt=8";

private:
    std::weak_ptr<KelvoBannerControllerDelegate> delegate_;
    std::weak_ptr<UILabel> titleLabel_;
};
