/*
 * Builds the shared colour scheme and derives the two named brand colours from its palette by
 * position. The font helpers stand apart from it: each asks UIFont for a fixed face name.
 */
#include "ui/Core/InterfaceScheme.h"

std::shared_ptr<InterfaceScheme> InterfaceScheme::defaultInterfaceScheme() {
    // If several threads make the first call together, one runs this initialiser and the others
    // wait, so no caller gets a half-filled scheme.
    static std::shared_ptr<InterfaceScheme> scheme = [] {
        auto s = std::make_shared<InterfaceScheme>();
        s->setTitleColor(UIColor::whiteColor());
        s->setDetailColor(UIColor::lightTextColor());
        s->setPlaceholderColor(UIColor::lightGrayColor());
        // The order is a contract with brandColorAt's callers, which read entry 1 as primary and
        // entry 0 as secondary; a further colour belongs at the end.
        s->setBrandColors(std::vector<std::shared_ptr<UIColor>>{
            UIColor::colorWithRed(0, 0.6f, 0.8f, 1),         // secondary: blue
            UIColor::colorWithRed(1, 0.6f, 0, 1),            // primary: orange
            UIColor::colorWithRed(0.267f, 0.267f, 0.267f, 1),  // dark grey
        });
        return s;
    }();
    return scheme;
}

namespace {

std::shared_ptr<UIColor> brandColorAt(std::size_t index) {
    const auto& colors = InterfaceScheme::defaultInterfaceScheme()->brandColors();
    // Gives null for an absent palette or an index past its end; with three entries, 2 is the last
    // valid index.
    if (!colors || index >= colors->size()) return nullptr;
    return (*colors)[index];
}

}  // namespace

std::shared_ptr<UIColor> primaryBrandedColor() { return brandColorAt(1); }
std::shared_ptr<UIColor> secondaryBrandedColor() { return brandColorAt(0); }

std::shared_ptr<UIFont> lightBrandedFontOfSize(CGFloat size) { return UIFont::fontWithName("HelveticaNeue-Light", size); }
std::shared_ptr<UIFont> regularBrandedFontOfSize(CGFloat size) { return UIFont::fontWithName("HelveticaNeue", size); }
std::shared_ptr<UIFont> mediumBrandedFontOfSize(CGFloat size) { return UIFont::fontWithName("HelveticaNeue-Medium", size); }
std::shared_ptr<UIFont> boldBrandedFontOfSize(CGFloat size) { return UIFont::fontWithName("HelveticaNeue-Bold", size); }
