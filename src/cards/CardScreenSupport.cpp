/*
 * Stateless helpers that derive what card screens show. The colour and barcode helpers try the
 * value stored with the card or its brand first and fall back to a shared table.
 */
#include "cards/CardScreenSupport.h"

#include "barcode/Barcode.h"
#include "foundation/NSError.h"
#include "graphics/UIColor.h"
#include "graphics/UIImage.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "ui/Categories/UIColor+Operations.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UILabel.h"
#include "util/UnicodeSupport.h"

std::shared_ptr<UIColor> cardBrandColor(const ZDCard& card) {
    auto brand = card.brand();
    auto text = brand ? brand->backgroundColor() : std::nullopt;
    if (text && !text->empty()) {
        NSError error;
        // A text that does not parse is no failure for the caller: the error is dropped and the
        // scheme's colour is used.
        if (auto color = UIColorWithRGBA(*text, &error)) return color;
    }
    const auto& colors = InterfaceScheme::defaultInterfaceScheme()->brandColors();
    return colors && !colors->empty() ? colors->front() : UIColor::whiteColor();
}

bool isLightColor(const UIColor& color) { return luminance(color) >= 0.5; }

std::optional<std::pair<std::shared_ptr<UIImage>, std::string>> cardBarcodeImage(
    const std::optional<std::string>& text, const std::optional<std::string>& type, CGSize size) {
    if (!text || text->empty()) return std::nullopt;
    if (type)
        if (auto row = Barcode::Find(*type))
            if (auto image = row->barcodeImage(*text, size)) return std::make_pair(image, *type);
    // Reached when the type is absent, unknown or unable to draw the text. The table's order
    // decides, so the name returned can differ from the stored type.
    for (const auto& row : Barcode::All())
        if (auto image = row->barcodeImage(*text, size)) return std::make_pair(image, row->barcodeName().value_or(""));
    return std::nullopt;
}

std::string uppercased(const std::string& text) {
    // Goes through ICU because a byte-wise change would miss letters outside ASCII; the text can
    // grow, as "ß" becomes "SS".
    auto unicode = util_unicode::toUnicode(text);
    unicode.toUpper();
    return util_unicode::toUTF8(unicode);
}

void setShowsWholeNumber(UILabel& label) {
    label.setNumberOfLines(0);
    label.setLineBreakMode(NSLineBreakMode::ByWordWrapping);
}
