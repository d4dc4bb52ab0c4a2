#pragma once
// BarcodeCardPromptViewController: a hint that recommends a card with a barcode, with two ways on. It reports
// the user's choice to its presenter's handler as "insert" (add another card) or "list" (show my cards) and
// never leaves by itself. Its texts come from the string table "Ravelozendar". Main thread only.
#include <functional>
#include <memory>
#include <string>

#include "uikit/UIViewController.h"

class UIButton;
class UIImageView;
class UILabel;

class BarcodeCardPromptViewController : public UIViewController {
public:
    using Handler = std::function<void(BarcodeCardPromptViewController& controller, const std::string& action)>;

    BarcodeCardPromptViewController() = default;

    const Handler& handler() const { return handler_; }
    void setHandler(Handler handler) { handler_ = std::move(handler); }

    // Outlets, connected by the scene.
    void setOutlets(std::shared_ptr<UILabel> hintView, std::shared_ptr<UIImageView> imageView,
                    std::shared_ptr<UIButton> addCardButton, std::shared_ptr<UIButton> viewCardsButton);
    const std::shared_ptr<UILabel>& hintView() const { return hintView_; }
    const std::shared_ptr<UIImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<UIButton>& addCardButton() const { return addCardButton_; }
    const std::shared_ptr<UIButton>& viewCardsButton() const { return viewCardsButton_; }

    void viewDidLoad() override;
    void addCardButtonTouched(const std::shared_ptr<UIButton>& button);
    void viewCardsButtonTouched(const std::shared_ptr<UIButton>& button);

private:
    std::shared_ptr<UILabel> hintView_;
    std::shared_ptr<UIImageView> imageView_;
    std::shared_ptr<UIButton> addCardButton_;
    std::shared_ptr<UIButton> viewCardsButton_;
    Handler handler_;
};
