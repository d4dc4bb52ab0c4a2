#pragma once
// InterfaceScheme: the application's colours in one place. The shared default scheme carries the text
// colours and the brand palette (0 the secondary blue, 1 the primary orange, 2 a dark grey); it is built
// once, on first use, and never changed. Beside it stand the two named brand colours and the four branded
// font faces that the screens take their look from.
#include <memory>
#include <optional>
#include <vector>

#include "graphics/UIColor.h"
#include "graphics/UIFont.h"

class InterfaceScheme {
public:
    // Every field absent.
    InterfaceScheme() = default;
    virtual ~InterfaceScheme() = default;

    // The shared scheme: white titles, light-text details, light grey placeholders and the three brand
    // colours. Every reader gets the same instance.
    static std::shared_ptr<InterfaceScheme> defaultInterfaceScheme();

    const std::shared_ptr<UIColor>& titleColor() const { return titleColor_; }
    void setTitleColor(std::shared_ptr<UIColor> color) { titleColor_ = std::move(color); }
    const std::shared_ptr<UIColor>& detailColor() const { return detailColor_; }
    void setDetailColor(std::shared_ptr<UIColor> color) { detailColor_ = std::move(color); }
    const std::shared_ptr<UIColor>& placeholderColor() const { return placeholderColor_; }
    void setPlaceholderColor(std::shared_ptr<UIColor> color) { placeholderColor_ = std::move(color); }
    const std::optional<std::vector<std::shared_ptr<UIColor>>>& brandColors() const { return brandColors_; }
    void setBrandColors(std::optional<std::vector<std::shared_ptr<UIColor>>> colors) { brandColors_ = std::move(colors); }

private:
    std::shared_ptr<UIColor> titleColor_;
    std::shared_ptr<UIColor> detailColor_;
    std::shared_ptr<UIColor> placeholderColor_;
    std::optional<std::vector<std::shared_ptr<UIColor>>> brandColors_;
};

// The brand colours of the default scheme: primary is its entry 1 (orange), secondary its entry 0 (blue).
std::shared_ptr<UIColor> primaryBrandedColor();
std::shared_ptr<UIColor> secondaryBrandedColor();

// The branded faces at exactly the size given: "HelveticaNeue-Light", "HelveticaNeue", "HelveticaNeue-Medium"
// and "HelveticaNeue-Bold" (mapped to installed fonts by the bundle's font configuration).
std::shared_ptr<UIFont> lightBrandedFontOfSize(CGFloat size);
std::shared_ptr<UIFont> regularBrandedFontOfSize(CGFloat size);
std::shared_ptr<UIFont> mediumBrandedFontOfSize(CGFloat size);
std::shared_ptr<UIFont> boldBrandedFontOfSize(CGFloat size);
