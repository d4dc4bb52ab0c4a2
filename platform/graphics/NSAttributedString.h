#pragma once
// NSAttributedString and NSMutableAttributedString: text with attributes over ranges. Lengths, indexes and
// ranges count UTF-16 code units, as the platform's strings do; a surrogate pair is two units. Attributes
// are a dictionary from attribute name to value (fonts, colours and paragraph styles as objects).
// Ranges that reach past the end make a mutation throw std::out_of_range; reads outside answer nothing.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/NSRange.h"
#include "foundation/Value.h"
#include "graphics/CGGeometry.h"

using NSAttributes = ValueDictionary;

// A UIFont.
inline constexpr std::string_view NSFontAttributeName = "NSFont";
// A UIColor.
inline constexpr std::string_view NSForegroundColorAttributeName = "NSColor";
inline constexpr std::string_view NSBackgroundColorAttributeName = "NSBackgroundColor";
// An NSParagraphStyle.
inline constexpr std::string_view NSParagraphStyleAttributeName = "NSParagraphStyle";
// An integer NSUnderlineStyle.
inline constexpr std::string_view NSUnderlineStyleAttributeName = "NSUnderline";
inline constexpr std::string_view NSStrikethroughStyleAttributeName = "NSStrikethrough";
// Extra space after each character, in points.
inline constexpr std::string_view NSKernAttributeName = "NSKern";
// The link's address, a string (kept, never followed by this layer).
inline constexpr std::string_view NSLinkAttributeName = "NSLink";

enum NSUnderlineStyle : int { NSUnderlineStyleNone = 0, NSUnderlineStyleSingle = 1, NSUnderlineStyleDouble = 9 };

// Options of the measuring and drawing calls.
enum NSStringDrawingOptions : unsigned {
    // Lay out as lines wrapped at the given width from the top left (without it: one line per paragraph).
    NSStringDrawingUsesLineFragmentOrigin = 1,
    NSStringDrawingUsesFontLeading = 2,
    NSStringDrawingTruncatesLastVisibleLine = 32,
};

// Document reading: the option naming the data's type, and the types understood.
inline constexpr std::string_view NSDocumentTypeDocumentAttribute = "DocumentType";
inline constexpr std::string_view NSHTMLTextDocumentType = "NSHTML";
inline constexpr std::string_view NSPlainTextDocumentType = "NSPlainText";

class NSMutableAttributedString;
class CGContext;

class NSAttributedString : public NSObject {
public:
    NSAttributedString() = default;
    explicit NSAttributedString(std::string_view text, const NSAttributes& attributes = {});
    NSAttributedString(const NSAttributedString& other);

    // Reads a document (HTML behind an allow-list, or plain text) as the option names it. HTML is decoded
    // from UTF-16 or UTF-8 by its byte-order mark (UTF-8 without one), fetches nothing and is limited in
    // size. Null with the error filled when the type is unknown or the data cannot be read.
    static std::shared_ptr<NSAttributedString> initWithData(const NSData& data, const NSAttributes& options,
                                                            NSError* error = nullptr);
    // The text of an HTML document without its styles, for one that initWithData refuses: tags, comments and
    // the text of scripts and styles left out, character references decoded, white space run together, each
    // block and line break starting a line, all in the style of unstyled HTML text. Read in one pass, however
    // deep the markup nests; decoded as initWithData decodes it. Null with the error filled past the size plain
    // text may have.
    static std::shared_ptr<NSAttributedString> plainTextOfHTMLData(const NSData& data, NSError* error = nullptr);

    // The text as UTF-8, and as the UTF-16 units the ranges count.
    std::string string() const;
    const std::u16string& utf16() const { return text_; }
    NSUInteger length() const { return text_.size(); }

    // The attributes at index and, when asked, the longest range around it that has the same ones. Empty
    // outside the text.
    NSAttributes attributesAtIndex(NSUInteger index, NSRange* effectiveRange = nullptr) const;
    // One attribute at index; null when absent.
    Value attributeAtIndex(std::string_view name, NSUInteger index, NSRange* effectiveRange = nullptr) const;
    std::shared_ptr<NSAttributedString> attributedSubstringFromRange(NSRange range) const;

    // Calls block for each run of equal attributes within range (clipped to the text); setting stop ends it.
    void enumerateAttributesInRange(NSRange range,
                                    const std::function<void(const NSAttributes&, NSRange, bool& stop)>& block) const;
    void enumerateAttribute(std::string_view name, NSRange range,
                            const std::function<void(const Value&, NSRange, bool& stop)>& block) const;

    std::shared_ptr<NSAttributedString> copy() const;
    std::shared_ptr<NSMutableAttributedString> mutableCopy() const;

    // The size of the text laid out within size (see NSStringDrawingOptions); unrounded.
    CGRect boundingRectWithSize(CGSize size, unsigned options) const;
    // The size of the text on one line per paragraph.
    CGSize size() const;
    // Draws into the current context: wrapped at the rectangle's width, lines below it left out.
    void drawInRect(const CGRect& rect) const;
    void drawAtPoint(const CGPoint& point) const;
    void drawWithRect(const CGRect& rect, unsigned options) const;

    bool isEqual(const NSObject& other) const override;
    std::string description() const override;

    struct Run {
        NSUInteger length = 0;
        NSAttributes attributes;
    };
    const std::vector<Run>& runs() const { return runs_; }

protected:
    std::u16string text_;
    std::vector<Run> runs_;  // lengths add up to the text's length; neighbours differ

    void normalize();
    // The run index and the run's start for index (index < length).
    std::size_t runAt(NSUInteger index, NSUInteger* runStart) const;
    // Splits runs so that a boundary falls at index.
    void splitAt(NSUInteger index);
};

class NSMutableAttributedString : public NSAttributedString {
public:
    using NSAttributedString::NSAttributedString;
    NSMutableAttributedString() = default;

    // New characters take the attributes of the first replaced character, else of the one before the
    // range, else of the one after it.
    void replaceCharactersInRange(NSRange range, std::string_view text);
    void replaceCharactersInRange(NSRange range, const NSAttributedString& text);
    void deleteCharactersInRange(NSRange range);
    void insertAttributedString(const NSAttributedString& text, NSUInteger location);
    void appendAttributedString(const NSAttributedString& text);
    void setAttributedString(const NSAttributedString& text);

    void setAttributes(const NSAttributes& attributes, NSRange range);
    void addAttribute(std::string_view name, Value value, NSRange range);
    void addAttributes(const NSAttributes& attributes, NSRange range);
    void removeAttribute(std::string_view name, NSRange range);

private:
    void checkRange(NSRange range) const;
    template <class F>
    void modifyRuns(NSRange range, F f);
};

// Measuring and drawing a plain text with attributes.
CGSize NSStringSizeWithAttributes(std::string_view text, const NSAttributes& attributes);
CGRect NSStringBoundingRectWithSize(std::string_view text, CGSize size, unsigned options,
                                    const NSAttributes& attributes);
void NSStringDrawInRect(std::string_view text, const CGRect& rect, const NSAttributes& attributes);
void NSStringDrawAtPoint(std::string_view text, const CGPoint& point, const NSAttributes& attributes);
