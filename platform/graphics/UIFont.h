#pragma once
// UIFont: a face name and a point size. The names are the application's own ("HelveticaNeue-Light" and
// the others); the drawing layer maps them to installed fonts through the font configuration shipped in
// the bundle (fonts/fonts.conf). Any name gives a font; unknown names fall back to the default face.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSObject.h"
#include "graphics/CGGeometry.h"

class UIFont : public NSObject {
public:
    enum Traits : unsigned { TraitNone = 0, TraitBold = 1, TraitItalic = 2 };

    // A size that is not positive becomes 12.
    static std::shared_ptr<UIFont> fontWithName(std::string_view fontName, CGFloat size);
    static std::shared_ptr<UIFont> systemFontOfSize(CGFloat size);
    static std::shared_ptr<UIFont> boldSystemFontOfSize(CGFloat size);
    static std::shared_ptr<UIFont> italicSystemFontOfSize(CGFloat size);
    // What text without a font attribute is set in: Helvetica 12.
    static std::shared_ptr<UIFont> defaultFont();

    // Loads the font configuration and the calling thread's text layout objects on a helper thread, with a
    // line set in each of the fonts given, so that the first text this thread lays out finds them ready
    // (it waits for them if they are not yet). Once per process, early, by the thread that lays out the
    // screens; the thread that first uses the configuration logs what went wrong loading it.
    static void prepareInBackground(std::vector<std::shared_ptr<UIFont>> fonts);

    UIFont(std::string name, CGFloat size, unsigned traits = TraitNone);

    const std::string& fontName() const { return name_; }
    // The name up to its first "-" ("HelveticaNeue" for "HelveticaNeue-Light").
    std::string familyName() const;
    CGFloat pointSize() const { return size_; }
    unsigned traits() const { return traits_; }
    std::shared_ptr<UIFont> fontWithSize(CGFloat size) const;
    // The same face asked for with other traits (bold, italic), as a document's markup does.
    std::shared_ptr<UIFont> fontWithTraits(unsigned traits) const;

    // Metrics of the installed face the name maps to, in points.
    CGFloat ascender() const;
    CGFloat descender() const;  // negative
    CGFloat lineHeight() const;

    // The installed face, as the font system describes it (for example "DejaVu Sans Bold").
    std::string resolvedFaceDescription() const;

    bool isEqual(const NSObject& other) const override;
    std::string description() const override;

private:
    struct Metrics {
        CGFloat ascender = 0, descender = 0, lineHeight = 0;
    };
    const Metrics& metrics() const;

    std::string name_;
    CGFloat size_;
    unsigned traits_;
    mutable std::once_flag metricsOnce_;
    mutable Metrics metrics_;
};
