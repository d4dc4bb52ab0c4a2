#pragma once
// UIColor and CGColor: device RGB and grey colours, named colours, and pattern colours (an image tiled as
// the colour). Reading RGB components succeeds for RGB and grey colours and fails for pattern colours.
#include <memory>
#include <string>

#include "foundation/NSObject.h"
#include "graphics/CGGeometry.h"

class UIImage;

// The colour a drawing context and a layer keep: a colour space and components, or a pattern image.
struct CGColor {
    enum class Space { RGB, Gray, Pattern };
    Space space = Space::RGB;
    // RGB: red, green, blue. Gray: components[0] is the white level.
    CGFloat components[3] = {0, 0, 0};
    CGFloat alpha = 1;
    std::shared_ptr<UIImage> pattern;

    bool operator==(const CGColor& o) const;
};

class UIColor : public NSObject {
public:
    static std::shared_ptr<UIColor> colorWithRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
    static std::shared_ptr<UIColor> colorWithWhite(CGFloat white, CGFloat alpha);
    static std::shared_ptr<UIColor> colorWithHue(CGFloat hue, CGFloat saturation, CGFloat brightness, CGFloat alpha);
    static std::shared_ptr<UIColor> colorWithPatternImage(std::shared_ptr<UIImage> image);
    static std::shared_ptr<UIColor> colorWithCGColor(const ::CGColor& color);

    // Named colours; each call answers the same instance.
    static std::shared_ptr<UIColor> blackColor();      // grey 0
    static std::shared_ptr<UIColor> darkGrayColor();   // grey 1/3
    static std::shared_ptr<UIColor> lightGrayColor();  // grey 2/3
    static std::shared_ptr<UIColor> whiteColor();      // grey 1
    static std::shared_ptr<UIColor> grayColor();       // grey 0.5
    static std::shared_ptr<UIColor> redColor();
    static std::shared_ptr<UIColor> greenColor();
    static std::shared_ptr<UIColor> blueColor();
    static std::shared_ptr<UIColor> cyanColor();
    static std::shared_ptr<UIColor> yellowColor();
    static std::shared_ptr<UIColor> magentaColor();
    static std::shared_ptr<UIColor> orangeColor();  // 1, 0.5, 0
    static std::shared_ptr<UIColor> purpleColor();  // 0.5, 0, 0.5
    static std::shared_ptr<UIColor> brownColor();   // 0.6, 0.4, 0.2
    static std::shared_ptr<UIColor> clearColor();   // grey 0, alpha 0
    // Text on a dark background: white at alpha 0.6.
    static std::shared_ptr<UIColor> lightTextColor();
    static std::shared_ptr<UIColor> darkTextColor();

    explicit UIColor(::CGColor color) : color_(std::move(color)) {}

    const ::CGColor& CGColor() const { return color_; }

    // False (and the outputs untouched) for pattern colours. Grey colours answer white as red, green and blue.
    bool getRed(CGFloat* red, CGFloat* green, CGFloat* blue, CGFloat* alpha) const;
    // Grey colours only.
    bool getWhite(CGFloat* white, CGFloat* alpha) const;
    // RGB and grey colours.
    bool getHue(CGFloat* hue, CGFloat* saturation, CGFloat* brightness, CGFloat* alpha) const;

    std::shared_ptr<UIColor> colorWithAlphaComponent(CGFloat alpha) const;
    CGFloat alpha() const { return color_.alpha; }
    std::shared_ptr<UIImage> patternImage() const { return color_.pattern; }

    // The colour of later fills (setFill), strokes (setStroke) or both (set) in the current context.
    void set() const;
    void setFill() const;
    void setStroke() const;

    bool isEqual(const NSObject& other) const override;
    std::string description() const override;

private:
    ::CGColor color_;
};
