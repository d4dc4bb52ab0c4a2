/*
 * Orders values, and objects by the values of a key, as a sort needs. A descriptor compares
 * through the caller's comparator if it has one, otherwise through compareValuesForSort, and
 * applies its direction to the result last. To sort many objects, sortKey first prepares each
 * value and sortedOrder then ranks the objects by these prepared keys, returning indexes and
 * moving no object. compareSortKeys relies on that preparation, so raw texts must not be passed to
 * it under a case-insensitive selector.
 */
#include "coredata/NSSortDescriptor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "coredata/NSKeyValueCoding.h"
#include "coredata/NSManagedObjectID.h"
#include "coredata/NSPredicate.h"
#include "coredata/TextMatching.h"

namespace {

// Brings any difference to exactly -1, 0 or 1. A text comparison may return other magnitudes, and
// reversing a direction by negation relies on these three values.
NSComparisonResult sign(int c) { return c < 0 ? NSOrderedAscending : (c > 0 ? NSOrderedDescending : NSOrderedSame); }

const NSManagedObjectID* objectIDOf(const Value& v) { return managedIdentityOfValue(v); }

}  // namespace

NSComparisonResult compareValuesForSort(const Value& a, const Value& b, bool caseInsensitive) {
    if (a.isNull() || b.isNull()) {
        if (a.isNull() && b.isNull()) return NSOrderedSame;
        return a.isNull() ? NSOrderedAscending : NSOrderedDescending;
    }
    if (isNumberOrDate(a) && isNumberOrDate(b)) {
        // Two integers compare as integers, since as doubles large neighbours would tie:
        // 9007199254740993 would round to 9007199254740992.
        if (a.isInteger() && b.isInteger()) {
            auto x = *a.integerPtr(), y = *b.integerPtr();
            return sign(x < y ? -1 : (x > y ? 1 : 0));
        }
        double x = numberOrDateValue(a), y = numberOrDateValue(b);
        // A NaN has no place among numbers: it sorts before them all (after nil), so that the order stays
        // one a sort can follow.
        if (std::isnan(x) || std::isnan(y)) return sign(static_cast<int>(!std::isnan(x)) - static_cast<int>(!std::isnan(y)));
        return sign(x < y ? -1 : (x > y ? 1 : 0));
    }
    if (a.isString() && b.isString()) {
        if (!caseInsensitive) return sign(a.stringPtr()->compare(*b.stringPtr()));
        return sign(textmatching::fold(*a.stringPtr(), textmatching::CaseInsensitive)
                        .compare(textmatching::fold(*b.stringPtr(), textmatching::CaseInsensitive)));
    }
    if (a.isData() && b.isData()) {
        auto& x = *a.dataPtr();
        auto& y = *b.dataPtr();
        return sign(x < y ? -1 : (y < x ? 1 : 0));
    }
    auto ia = objectIDOf(a), ib = objectIDOf(b);
    if (ia && ib) {
        // Rows in key order; objects not yet written after them.
        auto ka = ia->primaryKey(), kb = ib->primaryKey();
        if (ka != kb) {
            if (ka == 0) return NSOrderedDescending;
            if (kb == 0) return NSOrderedAscending;
            return sign(ka < kb ? -1 : 1);
        }
        // Equal keys, or two objects without one, are ordered by the address of their IDs, so two
        // different IDs do not tie.
        return sign(ia < ib ? -1 : (ia > ib ? 1 : 0));
    }
    // Values of unlike kinds have no common measure, so the number of the kind decides. That keeps
    // the answer the same for every such pair, which a sort depends on.
    if (a.kind() != b.kind()) return sign(static_cast<int>(a.kind()) - static_cast<int>(b.kind()));
    // Other objects by their description.
    auto da = a.description(), db = b.description();
    if (caseInsensitive) {
        da = textmatching::fold(da, textmatching::CaseInsensitive);
        db = textmatching::fold(db, textmatching::CaseInsensitive);
    }
    return sign(da.compare(db));
}

NSSortDescriptor::NSSortDescriptor(std::string_view key, bool ascending, Selector selector)
    : key_(key), components_(splitKeyPath(key)), ascending_(ascending), selector_(selector) {}

// The selector keeps its default here. An empty comparator leaves the descriptor without one, and
// it then compares as Compare does.
NSSortDescriptor::NSSortDescriptor(std::string_view key, bool ascending, Comparator comparator)
    : key_(key), components_(splitKeyPath(key)), ascending_(ascending), comparator_(std::move(comparator)) {}

NSSortDescriptor NSSortDescriptor::reversedSortDescriptor() const {
    NSSortDescriptor d = *this;
    d.ascending_ = !ascending_;
    return d;
}

NSComparisonResult NSSortDescriptor::compareValues(const Value& a, const Value& b) const {
    NSComparisonResult r = comparator_ ? comparator_(a, b)
                                       : compareValuesForSort(a, b, selector_ == Selector::CaseInsensitiveCompare);
    // Negation swaps -1 and 1 and leaves 0, so ties remain ties in both directions. Null, first
    // when ascending, therefore comes last when descending.
    return ascending_ ? r : static_cast<NSComparisonResult>(-static_cast<int>(r));
}

Value NSSortDescriptor::sortKey(const Value& value) const {
    // A comparator is given the original value, as folding could hide a difference it looks for.
    if (comparator_ || selector_ != Selector::CaseInsensitiveCompare || !value.isString()) return value;
    return Value(textmatching::fold(*value.stringPtr(), textmatching::CaseInsensitive));
}

NSComparisonResult NSSortDescriptor::compareSortKeys(const Value& a, const Value& b) const {
    NSComparisonResult r;
    if (comparator_) r = comparator_(a, b);
    else if (a.isString() && b.isString()) r = sign(a.stringPtr()->compare(*b.stringPtr()));  // folded by sortKey
    else r = compareValuesForSort(a, b, selector_ == Selector::CaseInsensitiveCompare);
    return ascending_ ? r : static_cast<NSComparisonResult>(-static_cast<int>(r));
}

std::vector<std::size_t> sortedOrder(const std::vector<NSSortDescriptor>& descriptors, const std::vector<Value>& keys) {
    const std::size_t k = descriptors.size();
    // Six keys under two descriptors make three objects, the last with its keys at 4 and 5.
    // Without descriptors the count can't be derived and the result is empty.
    const std::size_t n = k ? keys.size() / k : 0;
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    if (k == 0 || n < 2) return order;
    // One key of whole numbers compared as such (the list order, the common case) sorts as plain pairs:
    // the same order, ties kept, without going through Value for every comparison.
    bool integers = k == 1 && !descriptors[0].hasComparator();
    for (std::size_t i = 0; integers && i < n; ++i) integers = keys[i].isInteger();
    if (integers) {
        std::vector<std::pair<std::int64_t, std::size_t>> pairs(n);
        for (std::size_t i = 0; i < n; ++i) pairs[i] = {*keys[i].integerPtr(), i};
        // Descending has its own comparison instead of a reversed ascending result, which would
        // turn ties around. Keys 5, 3, 5 descending give 0, 2, 1.
        if (descriptors[0].ascending())
            std::stable_sort(pairs.begin(), pairs.end(), [](auto& a, auto& b) { return a.first < b.first; });
        else
            std::stable_sort(pairs.begin(), pairs.end(), [](auto& a, auto& b) { return a.first > b.first; });
        for (std::size_t i = 0; i < n; ++i) order[i] = pairs[i].second;
        return order;
    }
    // The first descriptor that tells the two objects apart decides. On a full tie the answer is
    // false both ways, as stable_sort requires, and the objects keep their original order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        for (std::size_t j = 0; j < k; ++j) {
            auto r = descriptors[j].compareSortKeys(keys[a * k + j], keys[b * k + j]);
            if (r != NSOrderedSame) return r == NSOrderedAscending;
        }
        return false;
    });
    return order;
}

NSComparisonResult NSSortDescriptor::compareObject(const Value& a, const Value& b) const {
    return compareValues(valueForKeyPathComponents(a, components_), valueForKeyPathComponents(b, components_));
}

std::string NSSortDescriptor::description() const {
    std::string sel = comparator_ ? "comparator" : (selector_ == Selector::CaseInsensitiveCompare ? "caseInsensitiveCompare:" : "compare:");
    return "(" + key_ + ", " + (ascending_ ? "ascending" : "descending") + ", " + sel + ")";
}
