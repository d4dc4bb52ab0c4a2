#pragma once
// Identifier lists inside stored records: the server's identifiers joined by "," without spaces, the empty
// text for none. They are matched item by item, never as substrings: "12" is not in "4,123".
#include <string>
#include <string_view>
#include <vector>

// The non-empty items in order.
std::vector<std::string> identifierListItems(std::string_view list);
// Whether one item equals the identifier exactly; never for an empty identifier.
bool identifierListContains(std::string_view list, std::string_view identifier);
