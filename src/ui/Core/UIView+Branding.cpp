/*
 * Keeps an integer style on a view as an associated value and turns it into layer settings and
 * colours. Assigning a style stores it and then runs the apply step, which reads it back, treats
 * the target first as a plain view and then adds the colours of the one control kind it turns out
 * to be. Each helper picks out the styles that concern it and leaves the view alone for the
 * others.
 */
#include "ui/Core/UIView+Branding.h"

#include "foundation/NSError.h"
#include "ui/Categories/UIColor+Operations.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/CALayer.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UIScreen.h"

namespace {

constexpr std::string_view kBrandingStyleKey = "zd.brandingStyle";

// The colour at half of every component, alpha included; null when it cannot be computed.
std::shared_ptr<UIColor> halved(const std::shared_ptr<UIColor>& color) {
    // A missing brand colour passes through as null, so callers can hand over the result of a
    // lookup unchecked.
    if (!color) return nullptr;
    NSError error;
    // Opaque white comes out as a mid grey at half opacity, so a pressed title looks both darker
    // and fainter. The error is dropped, and callers see only the null.
    return colorByMultiplying(*color, 0.5f, &error);
}

void applyViewBrand(UIView& view, NSInteger style) {
    auto& layer = *view.layer();
    switch (style) {
        case PrimaryButtonBrandingStyle:
            // Width 0 and no border colour also remove the 2-point outline when the view had the
            // secondary button style before.
            layer.setBorderWidth(0);
            layer.setCornerRadius(4);
            layer.setBorderColor(std::nullopt);
            layer.setMasksToBounds(true);
            // A rasterized layer is drawn from a cached bitmap whose scale is 1 by default, so
            // without the screen's scale it would look blurred on a denser screen.
            layer.setRasterizationScale(UIScreen::mainScreen()->scale());
            layer.setShouldRasterize(true);
            view.setBackgroundColor(primaryBrandedColor());
            break;
        case SecondaryButtonBrandingStyle: {
            layer.setBorderWidth(2);
            layer.setCornerRadius(4);
            auto primary = primaryBrandedColor();
            layer.setBorderColor(primary ? std::optional<CGColor>(primary->CGColor()) : std::nullopt);
            layer.setMasksToBounds(true);
            layer.setRasterizationScale(UIScreen::mainScreen()->scale());
            layer.setShouldRasterize(true);
            view.setBackgroundColor(UIColor::whiteColor());
            break;
        }
        case PrimaryBackgroundStyle: view.setBackgroundColor(primaryBrandedColor()); break;
        case SecondaryBackgroundStyle: view.setBackgroundColor(secondaryBrandedColor()); break;
        default: break;
    }
}

void applyButtonBrand(UIButton& button, NSInteger style) {
    std::shared_ptr<UIColor> color;
    switch (style) {
        case PrimaryButtonBrandingStyle: color = UIColor::whiteColor(); break;
        case SecondaryButtonBrandingStyle:
        case PrimaryForegroundStyle: color = primaryBrandedColor(); break;
        case SecondaryForegroundStyle: color = secondaryBrandedColor(); break;
        // Returning here keeps the null colour away from the setters, so a background style leaves
        // the title colours as they were.
        default: return;
    }
    button.setTitleColor(color, UIControlStateNormal);
    button.setTitleColor(halved(color), UIControlStateHighlighted);
}

void applyLabelBrand(UILabel& label, NSInteger style) {
    std::shared_ptr<UIColor> color;
    switch (style) {
        case PrimaryForegroundStyle: color = primaryBrandedColor(); break;
        case SecondaryForegroundStyle: color = secondaryBrandedColor(); break;
        default: return;
    }
    label.setTextColor(color);
    label.setHighlightedTextColor(halved(color));
}

void applyIndicatorBrand(UIActivityIndicatorView& indicator, NSInteger style) {
    switch (style) {
        case PrimaryForegroundStyle: indicator.setColor(primaryBrandedColor()); break;
        case SecondaryForegroundStyle: indicator.setColor(secondaryBrandedColor()); break;
        default: break;
    }
}

}  // namespace

NSInteger brandingStyle(const UIView& view) {
    return view.associated<NSInteger>(kBrandingStyleKey).value_or(SkippedBrandingStyle);
}

void setBrandingStyle(UIView& view, NSInteger style) {
    // The value must be stored first, because the apply step takes no style and reads it from the
    // view.
    view.setAssociated<NSInteger>(kBrandingStyleKey, style);
    applyInterfaceBrand(view);
}

void applyInterfaceBrand(UIView& view) {
    NSInteger style = brandingStyle(view);
    applyViewBrand(view, style);
    // These control classes are siblings in UIKit, so at most one of the casts succeeds.
    if (auto* button = dynamic_cast<UIButton*>(&view)) applyButtonBrand(*button, style);
    else if (auto* label = dynamic_cast<UILabel*>(&view)) applyLabelBrand(*label, style);
    else if (auto* indicator = dynamic_cast<UIActivityIndicatorView*>(&view)) applyIndicatorBrand(*indicator, style);
}
