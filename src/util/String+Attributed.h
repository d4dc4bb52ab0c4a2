#pragma once
// Server texts with markup as attributed text for display with hyphenation.
#include <memory>
#include <string>

class NSAttributedString;

// The text of stringByRemovingHTMLTags with each "&shy;" kept as a soft hyphen, under one paragraph style
// that hyphenates whenever it helps.
std::shared_ptr<NSAttributedString> attributedStringByRemovingHTMLTags(const std::string& text);
