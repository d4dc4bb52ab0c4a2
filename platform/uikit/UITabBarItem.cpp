/*
 * Builds a tab's item from a title and an image, plus either a tag or a second image for the
 * selected state.
 */
#include "uikit/UITabBarItem.h"

UITabBarItem::UITabBarItem(std::optional<std::string> title, std::shared_ptr<UIImage> image, NSInteger tag) {
    setTitle(std::move(title));
    setImage(std::move(image));
    setTag(tag);
}

UITabBarItem::UITabBarItem(std::optional<std::string> title, std::shared_ptr<UIImage> image,
                           std::shared_ptr<UIImage> selectedImage)
    : selectedImage_(std::move(selectedImage)) {
    setTitle(std::move(title));
    setImage(std::move(image));
}
