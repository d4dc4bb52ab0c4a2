#pragma once
// List rules of the device layer; elements are compared with ==.
#include <algorithm>
#include <vector>

namespace HWHardware {

// True when at least one element of other equals an element of list; false for an empty other.
template <class T>
bool containsAnyObjectsOfArray(const std::vector<T>& list, const std::vector<T>& other) {
    return std::any_of(other.begin(), other.end(),
                       [&](const T& o) { return std::find(list.begin(), list.end(), o) != list.end(); });
}

// True when every element of other equals an element of list; true for an empty other.
template <class T>
bool containsAllObjectsOfArray(const std::vector<T>& list, const std::vector<T>& other) {
    return std::all_of(other.begin(), other.end(),
                       [&](const T& o) { return std::find(list.begin(), list.end(), o) != list.end(); });
}

// The elements that pass the test, in their order.
template <class T, class Test>
std::vector<T> filteredArrayUsingBlock(const std::vector<T>& list, Test test) {
    std::vector<T> out;
    for (const T& e : list)
        if (test(e)) out.push_back(e);
    return out;
}

}  // namespace HWHardware
