/*
 * Copies the stored text and picture into whichever of the two views are connected, once the view
 * has loaded.
 */
#include "app/WelcomeLeafViewController.h"

#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"

void WelcomeLeafViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    reloadData();
}

void WelcomeLeafViewController::reloadData() {
    if (textLabel_) textLabel_->setAttributedText(attributedText_);
    if (imageView_) imageView_->setImage(descriptionImage_);
}
