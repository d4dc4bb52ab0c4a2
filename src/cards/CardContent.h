#pragma once
// CardContent: the description of one card-shaped picture (a rounded rectangle with an optional background,
// a picture placed by a content mode, an optional centred title and an optional border) that
// UIImageWithCardContent draws. Its text form names the rendered picture's PNG file in the Caches folder, so
// two descriptions with the same text share one file. The colours, the in-memory picture and the title
// attributes are left out of the text form on purpose: they never change the file's name.
//
// A description is filled by its user and then handed over; it has no locks, so nobody changes it while a
// renderer reads it on another thread. Every derived value is computed afresh on each read.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "graphics/CGGeometry.h"
#include "graphics/NSAttributedString.h"
#include "graphics/UIColor.h"
#include "graphics/UIImage.h"

class CardContent {
public:
    // 306 × 150 points, border 2, corner radius 6, no insets, content mode 5 (top), automatic turn, no
    // picture, no title, a grey border (0.85) and no background.
    CardContent();

    CGSize size() const { return size_; }
    void setSize(CGSize size) { size_ = size; }
    // The border's line width, and the inset of the border rectangle from the picture's edge.
    CGFloat borderWidth() const { return borderWidth_; }
    void setBorderWidth(CGFloat borderWidth) { borderWidth_ = borderWidth; }
    CGFloat cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(CGFloat cornerRadius) { cornerRadius_ = cornerRadius; }
    // Taken off the border rectangle to give the content rectangle.
    const UIEdgeInsets& contentInsets() const { return contentInsets_; }
    void setContentInsets(const UIEdgeInsets& contentInsets) { contentInsets_ = contentInsets; }
    // The raw value of the view content mode that places the picture: 0 scale to fill, 1 aspect fit,
    // 2 aspect fill, 5 top (aspect fill against the top edge). The renderer draws no picture for others.
    long contentMode() const { return contentMode_; }
    void setContentMode(long contentMode) { contentMode_ = contentMode; }
    // The picture's turn in radians; none turns a landscape picture on a portrait card (and the other way
    // round) a quarter turn counter-clockwise.
    const std::optional<CGFloat>& rotation() const { return rotation_; }
    void setRotation(std::optional<CGFloat> rotation) { rotation_ = rotation; }
    // A picture in memory; when set, imageName is not read for drawing.
    const std::shared_ptr<UIImage>& image() const { return image_; }
    void setImage(std::shared_ptr<UIImage> image) { image_ = std::move(image); }
    // The picture's resource string: a web address, a bundle resource or a file in Library or Documents.
    const std::string& imageName() const { return imageName_; }
    void setImageName(std::string imageName) { imageName_ = std::move(imageName); }
    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
    // Null: no border line (the border rectangle stays inset all the same).
    const std::shared_ptr<UIColor>& borderColor() const { return borderColor_; }
    void setBorderColor(std::shared_ptr<UIColor> borderColor) { borderColor_ = std::move(borderColor); }
    // Null: transparent wherever the picture does not cover.
    const std::shared_ptr<UIColor>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::shared_ptr<UIColor> backgroundColor) { backgroundColor_ = std::move(backgroundColor); }
    // Font, colour and paragraph style of the title; none: the text system's defaults.
    const std::optional<NSAttributes>& titleAttributes() const { return titleAttributes_; }
    void setTitleAttributes(std::optional<NSAttributes> titleAttributes) { titleAttributes_ = std::move(titleAttributes); }

    // Caches/<sha1 of the text form>.png.
    std::string cachedPath() const;
    // Whether any file is at cachedPath (it is neither opened nor checked).
    bool loaded() const;
    // Whether drawing must first fetch the picture: no picture in memory, imageName names a resource, and
    // that resource has no local copy yet.
    bool networkRequired() const;

    // The text form, the cache key: "version '2.0'; size 'w, h'; border 'b'; corner 'r'; insets 'l, t, r, b';
    // contentMode 'm'; rotation 'a'; image 'name'; title 'text';" with every number as formatNumber prints it,
    // "auto" for no rotation and "missed" for an empty image name or no title.
    std::string description() const;
    std::size_t hashValue() const;

    // A number as the text form prints it: "%.6g" in the C locale, with ".0" appended when the result has
    // no '.', 'e' or 'n' (306 → "306.0", 1000000 → "1e+06", -π/2 → "-1.5708").
    static std::string formatNumber(CGFloat value);

private:
    CGSize size_{306, 150};
    CGFloat borderWidth_ = 2;
    CGFloat cornerRadius_ = 6;
    UIEdgeInsets contentInsets_;
    long contentMode_ = 5;
    std::optional<CGFloat> rotation_;
    std::shared_ptr<UIImage> image_;
    std::string imageName_;
    std::optional<std::string> title_;
    std::shared_ptr<UIColor> borderColor_;
    std::shared_ptr<UIColor> backgroundColor_;
    std::optional<NSAttributes> titleAttributes_;
};

// Two descriptions are equal when their text forms are: they name the same rendered picture.
bool operator==(const CardContent& a, const CardContent& b);

template <>
struct std::hash<CardContent> {
    std::size_t operator()(const CardContent& content) const { return content.hashValue(); }
};
