#pragma once
// UILabel: read-only text. The text is either plain (drawn in the label's font, colour and alignment) or
// attributed (its own attributes win; the label's fill in where it sets none). Setting the font, colour or
// alignment applies to all of an attributed text, as on the platform. The text is measured by the
// graphics layer's text layout: sizeThatFits answers the size in whole points, wrapped at the given width
// (unlimited when 0) and limited to numberOfLines (0: any). Drawn centred vertically in the bounds.
#include <memory>
#include <optional>
#include <string>

#include "graphics/NSAttributedString.h"
#include "graphics/NSParagraphStyle.h"
#include "graphics/UIFont.h"
#include "uikit/UIView.h"

class TextLayout;

class UILabel : public UIView {
public:
    UILabel();
    explicit UILabel(CGRect frame);
    ~UILabel() override;

    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text);
    // The attributed text; a plain text answers it with the label's attributes.
    std::shared_ptr<NSAttributedString> attributedText() const;
    void setAttributedText(const std::shared_ptr<NSAttributedString>& text);

    const std::shared_ptr<UIFont>& font() const { return font_; }
    void setFont(std::shared_ptr<UIFont> font);
    const std::shared_ptr<UIColor>& textColor() const { return textColor_; }
    void setTextColor(std::shared_ptr<UIColor> color);
    const std::shared_ptr<UIColor>& highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(std::shared_ptr<UIColor> color);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h) { highlighted_ = h; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    NSTextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(NSTextAlignment alignment);
    NSLineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(NSLineBreakMode mode);
    NSInteger numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(NSInteger n);
    CGFloat preferredMaxLayoutWidth() const { return preferredMaxLayoutWidth_; }
    void setPreferredMaxLayoutWidth(CGFloat w);
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool a) { adjustsFontSize_ = a; }
    CGFloat minimumScaleFactor() const { return minimumScaleFactor_; }
    void setMinimumScaleFactor(CGFloat f) { minimumScaleFactor_ = f; }

    CGSize sizeThatFits(CGSize size) const override;
    // The text's size at preferredMaxLayoutWidth (unlimited when 0).
    CGSize intrinsicContentSize() const override;
    // The height of the text at preferredMaxLayoutWidth, else at the width asked for, else at the view's.
    CGSize systemLayoutSizeFittingSize(CGSize targetSize) const override;

    // Where the text goes within bounds for at most that many lines.
    virtual CGRect textRectForBounds(CGRect bounds, NSInteger numberOfLines) const;
    virtual void drawTextInRect(CGRect rect);
    void drawRect(CGRect rect) override;

    // The attributed string as drawn: the text with the label's attributes filled in.
    std::shared_ptr<NSAttributedString> effectiveText() const;

private:
    void contentChanged();
    // The laid-out text at a width (0: unlimited), cached.
    const TextLayout& layoutForWidth(CGFloat width) const;

    std::optional<std::string> text_;
    std::shared_ptr<NSAttributedString> attributed_;
    std::shared_ptr<UIFont> font_;
    std::shared_ptr<UIColor> textColor_;
    std::shared_ptr<UIColor> highlightedTextColor_;
    bool highlighted_ = false;
    bool enabled_ = true;
    NSTextAlignment alignment_ = NSTextAlignment::Natural;
    NSLineBreakMode lineBreakMode_ = NSLineBreakMode::ByTruncatingTail;
    NSInteger numberOfLines_ = 1;
    CGFloat preferredMaxLayoutWidth_ = 0;
    bool adjustsFontSize_ = false;
    CGFloat minimumScaleFactor_ = 0;

    struct Cache;
    mutable std::unique_ptr<Cache> cache_;
};
