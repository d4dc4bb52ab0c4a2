#pragma once
// Small extensions of language and platform types: plural forms of counted nouns, array operations, an
// exception shield, and named associated values on any object.
#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSException.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"

// The grammatical form of a noun counted by an integer, as Russian and Ukrainian need it:
// one (1, 21, 101), a few (2-4, 22-24) or many (0, 5-20, 25-30, 111-114).
enum class Plurality { Single, Few, Dozens };
Plurality plurality(long long value);

// Removes the last element equal to value; nothing happens when none is. Elements that cannot be compared
// with value never match.
template <class T, class U>
void removeObject(std::vector<T>& array, const U& value) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < array.size(); ++i) {
        if constexpr (std::equality_comparable_with<T, U>) {
            if (array[i] == value) found = i;
        }
    }
    if (found) array.erase(array.begin() + static_cast<std::ptrdiff_t>(*found));
}

// True when the sequence holds any element of `elements`; false for an empty `elements`.
template <class Sequence, class T>
bool contains(const Sequence& sequence, const std::vector<T>& elements) {
    for (const auto& e : elements) {
        for (const auto& s : sequence) {
            if (s == e) return true;
        }
    }
    return false;
}

// The main bundle's Info dictionary text under the key; empty when it has none.
std::string infoText(std::string_view key);

// Runs tryBlock; an NSException it raises stops there and goes to catchBlock. Anything else thrown passes
// on to the caller after finallyBlock. finallyBlock runs last in every case. Absent blocks are skipped.
void tryCatchFinally(const std::function<void()>& tryBlock,
                     const std::function<void(const NSException&)>& catchBlock,
                     const std::function<void()>& finallyBlock);

// Named values attached to an object for as long as it lives. A null Value stands for "absent": reading a
// missing key gives null, and setting null removes the key. Changes to one object's values are made from one
// thread at a time.
Value associatedObject(const NSObject& object, std::string_view key);
void setAssociatedObject(NSObject& object, const Value& value, std::string_view key);
// The object's whole dictionary (empty when it has none).
ValueDictionary associatedObjects(const NSObject& object);
void setAssociatedObjects(NSObject& object, ValueDictionary values);
