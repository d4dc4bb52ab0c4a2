/*
 * Gives a card picture one text form and derives its identity from that text: equality, the hash
 * and the PNG's name in Caches all go through description(), so they cannot disagree.
 * networkRequired looks at the source picture instead, not at the rendered file.
 */
#include "cards/CardContent.h"

#include <charconv>

#include "foundation/NSFileManager.h"
#include "util/NSURL+Resource.h"
#include "util/String+Extensions.h"

CardContent::CardContent() : borderColor_(UIColor::colorWithRed(0.85f, 0.85f, 0.85f, 1)) {}

std::string CardContent::formatNumber(CGFloat value) {
    // std::to_chars in general form with a precision is "%.6g" in the C locale, whatever the process locale.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::general, 6);
    std::string text(buffer, result.ptr);
    // The 'n' leaves "inf" and "nan" as they are, and the 'e' does the same for exponents; 2
    // becomes "2.0".
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

// A change of wording, order or number format here gives each description a new file name, so
// pictures already stored are no longer found.
std::string CardContent::description() const {
    auto n = &CardContent::formatNumber;
    std::string text = "version '2.0'; ";
    text += "size '" + n(size_.width) + ", " + n(size_.height) + "'; ";
    text += "border '" + n(borderWidth_) + "'; ";
    text += "corner '" + n(cornerRadius_) + "'; ";
    // Left, top, right, bottom: not the order the insets are kept in.
    text += "insets '" + n(contentInsets_.left) + ", " + n(contentInsets_.top) + ", " + n(contentInsets_.right) + ", " +
            n(contentInsets_.bottom) + "'; ";
    text += "contentMode '" + std::to_string(contentMode_) + "'; ";
    text += rotation_ ? "rotation '" + n(*rotation_) + "'; " : std::string("rotation 'auto'; ");
    text += imageName_.empty() ? std::string("image 'missed'; ") : "image '" + imageName_ + "'; ";
    text += title_ ? "title '" + *title_ + "';" : std::string("title 'missed';");
    return text;
}

std::size_t CardContent::hashValue() const { return std::hash<std::string>{}(description()); }

std::string CardContent::cachedPath() const {
    return NSFileManager::defaultManager().cachesDirectory() + "/" + sha1(description()) + ".png";
}

bool CardContent::loaded() const { return NSFileManager::defaultManager().fileExistsAtPath(cachedPath()); }

bool CardContent::networkRequired() const {
    if (image_) return false;
    auto url = URLWithResourceString(imageName_);
    if (!url) return false;
    auto path = cachedResourcePath(*url);
    // A resource without a cache path counts as needing no fetch, like an imageName that gives no
    // URL.
    if (!path) return false;
    return !NSFileManager::defaultManager().fileExistsAtPath(*path);
}

bool operator==(const CardContent& a, const CardContent& b) { return a.description() == b.description(); }
