#pragma once
// Attributed-string extensions: building one from an HTML fragment, appending plain text with attributes,
// and trimming characters of a set from both ends while the rest keeps its attributes. Positions count
// UTF-16 units.
#include <memory>
#include <optional>
#include <string_view>

#include "foundation/NSCharacterSet.h"
#include "graphics/NSAttributedString.h"

// The HTML imported by the platform's document reader (fonts, colours and paragraph styles from the
// markup and its style block). A document the reader refuses gives its text without styles, and a log line
// says why; null only when not even that can be read (past the size plain text may have).
std::shared_ptr<NSAttributedString> NSAttributedStringWithHTML(std::string_view html);

// Appends string with the attributes (none: no attributes).
void appendString(NSMutableAttributedString& target, std::string_view string,
                  const std::optional<NSAttributes>& attributes = std::nullopt);

// A copy without the set's characters at the beginning and the end; the receiver is unchanged.
std::shared_ptr<NSAttributedString> trimmed(
    const NSAttributedString& text,
    const NSCharacterSet& set = NSCharacterSet::whitespaceAndNewlineCharacterSet());
// Removes the set's characters at both ends of the receiver itself.
void trimInPlace(NSMutableAttributedString& text,
                 const NSCharacterSet& set = NSCharacterSet::whitespaceAndNewlineCharacterSet());
