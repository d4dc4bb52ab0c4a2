/*
 * Keeps a label's text and its attributes, and measures and draws them through text layouts.
 * Setters that affect the layout drop the cache; the next measurement or drawing rebuilds the
 * effective text and lays it out for the width it needs. Sizing and plain drawing share these
 * cached layouts, while highlighted, disabled or shrunken text is laid out afresh when drawn.
 * Const methods fill the cache without a lock, so one label must not be used from several threads
 * at once.
 */
#include "uikit/UILabel.h"

#include <algorithm>
#include <vector>

#include "graphics/TextLayout.h"
#include "graphics/UIGraphics.h"
#include "uikit/UIKitInternal.h"

namespace {
bool truncating(NSLineBreakMode m) {
    return m == NSLineBreakMode::ByTruncatingHead || m == NSLineBreakMode::ByTruncatingMiddle ||
           m == NSLineBreakMode::ByTruncatingTail;
}
}  // namespace

// What is derived from the label's content. The text and its layouts are dropped together, as a
// layout holds for one text and one line limit. Layouts sit behind pointers, so a reference to one
// survives the vector moving its entries.
struct UILabel::Cache {
    std::shared_ptr<NSAttributedString> effective;
    struct Entry {
        CGFloat width;
        std::unique_ptr<TextLayout> layout;
    };
    std::vector<Entry> layouts;
};

UILabel::UILabel() : UILabel(CGRectZero) {}

UILabel::UILabel(CGRect frame) : UIView(frame) {
    font_ = UIFont::systemFontOfSize(17);
    textColor_ = UIColor::blackColor();
    setUserInteractionEnabled(false);
    setOpaque(false);
}

// Defined here because destroying the cache pointer needs the complete Cache and TextLayout types.
UILabel::~UILabel() = default;

// Has to be called for a change of text, font, colour, alignment, break mode or line limit, or the
// old layouts would go on being measured and drawn. It ends the life of references that
// layoutForWidth returned.
void UILabel::contentChanged() {
    cache_.reset();
    setNeedsDisplay();
    invalidateIntrinsicContentSize();
}

void UILabel::setText(std::optional<std::string> text) {
    text_ = std::move(text);
    // An attributed text left here would win over the new plain one in effectiveText.
    attributed_.reset();
    contentChanged();
}

std::shared_ptr<NSAttributedString> UILabel::attributedText() const {
    if (attributed_) return attributed_;
    if (!text_) return nullptr;
    return effectiveText();
}

void UILabel::setAttributedText(const std::shared_ptr<NSAttributedString>& text) {
    if (!text) {
        attributed_.reset();
        text_.reset();
        contentChanged();
        return;
    }
    attributed_ = text->copy();
    // The plain string mirrors the attributed one, so the emptiness checks in sizing and drawing
    // work for both kinds.
    text_ = attributed_->string();
    // The label's own attributes follow the text's first character.
    if (attributed_->length() > 0) {
        if (auto f = attributed_->attributeAtIndex(kFont, 0).objectAs<UIFont>()) font_ = f;
        if (auto c = attributed_->attributeAtIndex(kColor, 0).objectAs<UIColor>()) textColor_ = c;
    }
    contentChanged();
}

namespace {
// Sets an attribute over the whole of an attributed text.
std::shared_ptr<NSAttributedString> withAttribute(const std::shared_ptr<NSAttributedString>& text,
                                                  const std::string& name, Value value) {
    // Changes a copy, because the text passed in may be the cached effective text, which must keep
    // its own attributes.
    auto m = text->mutableCopy();
    if (m->length() > 0) m->addAttribute(name, std::move(value), NSMakeRange(0, m->length()));
    return m;
}
}  // namespace

void UILabel::setFont(std::shared_ptr<UIFont> font) {
    font_ = font ? std::move(font) : UIFont::systemFontOfSize(17);
    // A plain text needs no rewriting: effectiveText gives it the label's font when it is next
    // built.
    if (attributed_) attributed_ = withAttribute(attributed_, kFont, Value(font_));
    contentChanged();
}

void UILabel::setTextColor(std::shared_ptr<UIColor> color) {
    textColor_ = color ? std::move(color) : UIColor::blackColor();
    if (attributed_) attributed_ = withAttribute(attributed_, kColor, Value(textColor_));
    contentChanged();
}

void UILabel::setHighlightedTextColor(std::shared_ptr<UIColor> color) { highlightedTextColor_ = std::move(color); }

void UILabel::setTextAlignment(NSTextAlignment alignment) {
    alignment_ = alignment;
    if (attributed_ && attributed_->length() > 0) {
        auto m = attributed_->mutableCopy();
        NSUInteger len = m->length();
        // Goes run by run instead of laying one style over the whole text, so that each run keeps
        // its other paragraph settings.
        for (NSUInteger i = 0; i < len;) {
            NSRange r;
            auto style = m->attributeAtIndex(kStyle, i, &r).objectAs<NSParagraphStyle>();
            auto copy = style ? style->mutableCopy() : std::make_shared<NSParagraphStyle>();
            copy->alignment = alignment;
            m->addAttribute(kStyle, Value(copy), r);
            // Moves on by at least one character, so an empty range cannot stall the loop.
            i = NSMaxRange(r) > i ? NSMaxRange(r) : i + 1;
        }
        attributed_ = m;
    }
    contentChanged();
}

void UILabel::setLineBreakMode(NSLineBreakMode mode) {
    lineBreakMode_ = mode;
    contentChanged();
}

void UILabel::setNumberOfLines(NSInteger n) {
    numberOfLines_ = std::max<NSInteger>(n, 0);
    contentChanged();
}

void UILabel::setPreferredMaxLayoutWidth(CGFloat w) {
    preferredMaxLayoutWidth_ = std::max<CGFloat>(w, 0);
    // The cached layouts stay valid, being kept by width; only the size the label asks for
    // changes.
    invalidateIntrinsicContentSize();
}

std::shared_ptr<NSAttributedString> UILabel::effectiveText() const {
    if (cache_ && cache_->effective) return cache_->effective;
    if (!cache_) cache_ = std::make_unique<Cache>();
    // The style for text that has none of its own. With no line limit there is no last line to
    // cut, so a truncating mode becomes word wrapping; with a limit the mode is kept.
    auto style = std::make_shared<NSParagraphStyle>();
    style->alignment = alignment_;
    // Several lines wrap; truncation then applies to the last line only.
    style->lineBreakMode = numberOfLines_ == 0 && truncating(lineBreakMode_) ? NSLineBreakMode::ByWordWrapping
                                                                             : lineBreakMode_;
    std::shared_ptr<NSAttributedString> result;
    if (!attributed_) {
        result = std::make_shared<NSAttributedString>(
            text_.value_or(""), NSAttributes{{kFont, Value(font_)}, {kColor, Value(textColor_)}, {kStyle, Value(style)}});
    } else {
        auto m = attributed_->mutableCopy();
        NSUInteger len = m->length();
        // The runs are collected first, since adding attributes during the enumeration would
        // change the text being walked.
        std::vector<std::pair<NSRange, NSAttributes>> runs;
        m->enumerateAttributesInRange(NSMakeRange(0, len), [&](const NSAttributes& a, NSRange r, bool&) {
            runs.push_back({r, a});
        });
        for (auto& [r, a] : runs) {
            NSAttributes add;
            if (!a.count(kFont)) add[kFont] = Value(font_);
            if (!a.count(kColor)) add[kColor] = Value(textColor_);
            auto it = a.find(kStyle);
            auto own = it == a.end() ? nullptr : it->second.objectAs<NSParagraphStyle>();
            if (!own) {
                add[kStyle] = Value(style);
            } else if (numberOfLines_ == 0 && truncating(own->lineBreakMode)) {
                // Works on a copy, as the style object may be shared with other texts.
                auto copy = own->mutableCopy();
                copy->lineBreakMode = NSLineBreakMode::ByWordWrapping;
                add[kStyle] = Value(copy);
            }
            if (!add.empty()) m->addAttributes(add, r);
        }
        result = m;
    }
    cache_->effective = result;
    return result;
}

const TextLayout& UILabel::layoutForWidth(CGFloat width) const {
    auto text = effectiveText();  // makes the cache
    for (auto& e : cache_->layouts)
        if (e.width == width) return *e.layout;
    TextLayout::Options options;
    options.width = width;
    options.wrap = true;
    options.maximumNumberOfLines = static_cast<int>(numberOfLines_);
    // Holds three widths at most and drops the one laid out first, not the one least used: after
    // 0, 100 and 200, asking for 300 drops 0. A returned reference is good until its width is
    // dropped or the content changes.
    if (cache_->layouts.size() >= 3) cache_->layouts.erase(cache_->layouts.begin());
    cache_->layouts.push_back({width, std::make_unique<TextLayout>(*text, options)});
    return *cache_->layouts.back().layout;
}

CGSize UILabel::sizeThatFits(CGSize size) const {
    if (!text_ || text_->empty()) return CGSizeZero;
    // Zero, negative and huge widths all mean unlimited and share the layout kept under 0.
    CGFloat width = size.width > 0 && size.width < 1e6f ? size.width : 0;
    CGSize s = layoutForWidth(width).size();
    CGSize out{zdCeil(s.width), zdCeil(s.height)};
    // A line that cannot be made narrow enough still answers no more than the rounded-up width:
    // 120 at a width of 99.5 gives 100.
    if (width > 0) out.width = std::min(out.width, zdCeil(width));
    return out;
}

CGSize UILabel::intrinsicContentSize() const {
    // A one-line label ignores the preferred width and asks for its full natural width.
    CGFloat w = numberOfLines_ != 1 ? preferredMaxLayoutWidth_ : 0;
    return sizeThatFits({w, 0});
}

CGSize UILabel::systemLayoutSizeFittingSize(CGSize target) const {
    CGFloat w = preferredMaxLayoutWidth_ > 0 ? preferredMaxLayoutWidth_
                : target.width > 0 && target.width < UILayoutFittingExpandedSize.width ? target.width
                                                                                      : bounds().size.width;
    CGSize fit = sizeThatFits({w, 0});
    // A known width is answered unchanged even when the text is narrower; the text's own width
    // serves only when there is none.
    return {w > 0 ? w : fit.width, fit.height};
}

CGRect UILabel::textRectForBounds(CGRect bounds, NSInteger) const {
    if (!text_ || text_->empty()) return {bounds.origin, {bounds.size.width, 0}};
    CGSize s = layoutForWidth(bounds.size.width).size();
    CGFloat h = std::min(zdCeil(s.height), bounds.size.height);
    // The floor keeps the offset whole: a height of 17 in 44 starts at 13, not 13.5. As the height
    // was capped to the bounds, the offset is never negative.
    return CGRectMake(bounds.origin.x, bounds.origin.y + std::floor((bounds.size.height - h) / 2), bounds.size.width, h);
}

void UILabel::drawTextInRect(CGRect rect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx || !text_ || text_->empty()) return;
    auto recoloured = [&](const std::shared_ptr<UIColor>& c) {
        return withAttribute(effectiveText(), kColor, Value(c));
    };
    // Stays null while the cached layout can be drawn as it is. The highlight colour takes
    // precedence over the disabled grey.
    std::shared_ptr<NSAttributedString> special;
    if (highlighted_ && highlightedTextColor_) special = recoloured(highlightedTextColor_);
    else if (!enabled_) special = recoloured(UIColor::colorWithWhite(0.56f, 1));
    if (adjustsFontSize_ && numberOfLines_ == 1) {
        CGFloat natural = layoutForWidth(0).size().width;
        if (natural > rect.size.width && natural > 0) {
            auto source = special ? special : effectiveText();
            // The original fonts are remembered, so each attempt scales from their full sizes and
            // not from an already shrunken text.
            std::vector<std::pair<NSRange, std::shared_ptr<UIFont>>> fonts;
            source->enumerateAttribute(kFont, NSMakeRange(0, source->length()), [&](const Value& v, NSRange r, bool&) {
                if (auto f = v.objectAs<UIFont>()) fonts.push_back({r, f});
            });
            auto scaled = [&](CGFloat factor) {
                auto m = source->mutableCopy();
                for (auto& [r, f] : fonts) m->addAttribute(kFont, Value(f->fontWithSize(f->pointSize() * factor)), r);
                return std::shared_ptr<NSAttributedString>(m);
            };
            // Glyph positions are rounded, so the width does not shrink exactly with the size: a text that
            // still overflows is made smaller again, a few times at most, before the line is cut.
            CGFloat factor = std::max(minimumScaleFactor_, rect.size.width / natural);
            special = scaled(factor);
            for (int attempt = 0; attempt < 8 && factor > minimumScaleFactor_; ++attempt) {
                const CGFloat width = TextLayout(*special, {}).size().width;
                if (width <= rect.size.width) break;
                // Shrinks in proportion to the overflow, but by at least 0.005 so that each
                // attempt gets somewhere, and not below the minimum scale. A factor of 0.75 that
                // still measures 153 in 150 becomes about 0.735.
                factor = std::max(minimumScaleFactor_, std::min(factor * rect.size.width / width, factor - 0.005f));
                special = scaled(factor);
            }
        }
    }
    if (special) {
        TextLayout::Options o;
        o.width = rect.size.width;
        o.maximumNumberOfLines = static_cast<int>(numberOfLines_);
        TextLayout layout(*special, o);
        // Centres again, because the rectangle may come from the full-size text and a shrunken
        // line is lower than that.
        CGFloat h = std::min(layout.size().height, rect.size.height);
        layout.draw(*ctx, {rect.origin.x, rect.origin.y + (rect.size.height - h) / 2}, rect.size.height);
        return;
    }
    layoutForWidth(rect.size.width).draw(*ctx, rect.origin, rect.size.height);
}

// Ignores the rectangle to be redrawn and draws the whole text at its place in the bounds.
void UILabel::drawRect(CGRect) { drawTextInRect(textRectForBounds(bounds(), numberOfLines_)); }
