/*
 * Walks a comma-joined text item by item, either collecting the items or comparing each with an
 * identifier.
 */
#include "store/IdentifierList.h"

std::vector<std::string> identifierListItems(std::string_view list) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= list.size()) {
        auto end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) items.emplace_back(list.substr(start, end - start));
        // After the last item this passes the list's size and ends the loop: "4,12" has items at 0
        // and 2, then start becomes 5.
        start = end + 1;
    }
    return items;
}

bool identifierListContains(std::string_view list, std::string_view identifier) {
    // Otherwise the empty item in "4,,12" would match.
    if (identifier.empty()) return false;
    std::size_t start = 0;
    while (start <= list.size()) {
        auto end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(start, end - start) == identifier) return true;
        start = end + 1;
    }
    return false;
}
