#include "coredata/NSSortDescriptor.h"

#include <cmath>

#include "coredata/NSKeyValueCoding.h"
#include "coredata/NSManagedObjectID.h"
#include "coredata/NSPredicate.h"
#include "coredata/TextMatching.h"

namespace {

NSComparisonResult sign(int c) { return c < 0 ? NSOrderedAscending : (c > 0 ? NSOrderedDescending : NSOrderedSame); }

const NSManagedObjectID* objectIDOf(const Value& v) { return managedIdentityOfValue(v); }

}  // namespace

NSComparisonResult compareValuesForSort(const Value& a, const Value& b, bool caseInsensitive) {
    if (a.isNull() || b.isNull()) {
        if (a.isNull() && b.isNull()) return NSOrderedSame;
        return a.isNull() ? NSOrderedAscending : NSOrderedDescending;
    }
    if (isNumberOrDate(a) && isNumberOrDate(b)) {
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
        return sign(ia < ib ? -1 : (ia > ib ? 1 : 0));
    }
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
    return ascending_ ? r : static_cast<NSComparisonResult>(-static_cast<int>(r));
}

NSComparisonResult NSSortDescriptor::compareObject(const Value& a, const Value& b) const {
    return compareValues(valueForKeyPathComponents(a, components_), valueForKeyPathComponents(b, components_));
}

std::string NSSortDescriptor::description() const {
    std::string sel = comparator_ ? "comparator" : (selector_ == Selector::CaseInsensitiveCompare ? "caseInsensitiveCompare:" : "compare:");
    return "(" + key_ + ", " + (ascending_ ? "ascending" : "descending") + ", " + sel + ")";
}
