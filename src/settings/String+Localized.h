#pragma once
// Text look-up: every text the user reads is a key resolved at display time in the application language.
#include <string>
#include <string_view>

// The text of the key in the table ("Localizable" when none is named) of the string folder of the
// application language ("<language>.lproj"); when the bundle has no such folder, of the development
// region's folder; when that is missing too, "". A key or table missing from the folder that serves gives
// the key itself. Nothing is cached here: the language is read on every call.
std::string localized(std::string_view key, std::string_view table = "Localizable");
