/*
 * Keeps a page's content apart from the views that show it, so that it can be set before those
 * views exist; the setters only store, and loading the view carries the content over.
 */
#pragma once
// WelcomeLeafViewController: one welcome page, a text over a picture. The pager sets both before the page's
// view loads; the view shows them once loaded.
#include <memory>

#include "graphics/NSAttributedString.h"
#include "uikit/UIViewController.h"

class UIImage;
class UIImageView;
class UILabel;

class WelcomeLeafViewController : public UIViewController {
public:
    const std::shared_ptr<NSAttributedString>& attributedText() const { return attributedText_; }
    void setAttributedText(std::shared_ptr<NSAttributedString> text) { attributedText_ = std::move(text); }
    const std::shared_ptr<UIImage>& descriptionImage() const { return descriptionImage_; }
    void setDescriptionImage(std::shared_ptr<UIImage> image) { descriptionImage_ = std::move(image); }
    std::shared_ptr<UILabel> textLabel() const { return textLabel_; }
    void setTextLabel(std::shared_ptr<UILabel> label) { textLabel_ = std::move(label); }
    std::shared_ptr<UIImageView> imageView() const { return imageView_; }
    void setImageView(std::shared_ptr<UIImageView> imageView) { imageView_ = std::move(imageView); }

    void viewDidLoad() override;

private:
    // Called from viewDidLoad alone, so content set later is stored without reaching the views.
    void reloadData();

    // Starts as an empty string object, so a page whose text was never set does not hand its label
    // a null; the picture has no such default.
    std::shared_ptr<NSAttributedString> attributedText_ = std::make_shared<NSAttributedString>();
    std::shared_ptr<UIImage> descriptionImage_;
    std::shared_ptr<UILabel> textLabel_;
    std::shared_ptr<UIImageView> imageView_;
};
