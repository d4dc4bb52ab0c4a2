#pragma once
// NSSortDescriptor: one sort key of a fetch or a list: a key path, a direction and how two values compare.
// Null sorts before every value; numbers and dates compare by value (dates as seconds since 2001), texts by
// their characters (or case-insensitively), stored objects by their order in the store.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"

enum NSComparisonResult { NSOrderedAscending = -1, NSOrderedSame = 0, NSOrderedDescending = 1 };

class NSSortDescriptor {
public:
    // How two values of the key compare, in the manner of the platform's comparison selectors.
    enum class Selector { Compare, CaseInsensitiveCompare };
    using Comparator = std::function<NSComparisonResult(const Value&, const Value&)>;

    NSSortDescriptor(std::string_view key, bool ascending, Selector selector = Selector::Compare);
    NSSortDescriptor(std::string_view key, bool ascending, Comparator comparator);
    static NSSortDescriptor sortDescriptorWithKey(std::string_view key, bool ascending) {
        return NSSortDescriptor(key, ascending);
    }

    const std::string& key() const { return key_; }
    const std::vector<std::string>& keyComponents() const { return components_; }
    bool ascending() const { return ascending_; }
    Selector selector() const { return selector_; }
    // Whether values compare through a comparator of the caller's rather than a selector.
    bool hasComparator() const { return static_cast<bool>(comparator_); }
    NSSortDescriptor reversedSortDescriptor() const;

    // Compares the key's values of two objects (in this descriptor's direction).
    NSComparisonResult compareObject(const Value& a, const Value& b) const;
    // Compares two values of the key (in this descriptor's direction).
    NSComparisonResult compareValues(const Value& a, const Value& b) const;
    // A value of the key made ready to be compared many times, as a sort does: a text compared
    // case-insensitively is folded here, once, rather than at every comparison.
    Value sortKey(const Value& value) const;
    // Compares two values made ready by sortKey (in this descriptor's direction): as compareValues compares
    // the values they were made from.
    NSComparisonResult compareSortKeys(const Value& a, const Value& b) const;

    std::string description() const;

private:
    std::string key_;
    std::vector<std::string> components_;
    bool ascending_;
    Selector selector_ = Selector::Compare;
    Comparator comparator_;
};

// The stable order of n objects by the descriptors, as indexes, from their keys made ready by sortKey: the key
// of descriptor j for object i at keys[i * descriptors.size() + j].
std::vector<std::size_t> sortedOrder(const std::vector<NSSortDescriptor>& descriptors, const std::vector<Value>& keys);

// Orders two values as the default comparison does (ascending).
NSComparisonResult compareValuesForSort(const Value& a, const Value& b, bool caseInsensitive = false);
