/*
 * Translates a predicate tree into an SQL condition with bound values, for one entity's table, and
 * supplies the SQL functions such conditions call. The translator walks the tree and appends text
 * and values side by side, so the n-th placeholder belongs to the n-th binding. Whatever SQL can't
 * express with the same meaning as evaluation in memory makes the whole translation fail, with no
 * partial condition returned. registerPredicateFunctions has to run on a connection before a
 * statement using the zd_ functions is prepared there; bindCondition then fills in the values.
 */
#include "coredata/PredicateSQL.h"

#include <sqlite3.h>

#include <cmath>
#include <string_view>
#include <typeinfo>

#include "coredata/NSEntityDescription.h"
#include "coredata/NSPredicate.h"
#include "coredata/SQLiteStore.h"
#include "coredata/TextMatching.h"

namespace {

// Past this depth a predicate is left to memory: SQLite limits the depth of expressions too.
constexpr int kMaxDepth = 64;
// Integers up to this size convert to doubles exactly, so a mixed comparison means the same in SQLite
// (which compares exactly) and in memory (which compares as doubles).
constexpr std::int64_t kExactIntegers = std::int64_t(1) << 53;
constexpr double kExactDoubles = static_cast<double>(kExactIntegers);

// The form in which an attribute's values are compared: booleans count as Integer and dates as
// Real.
enum class Storage { Integer, Real, Text };

// One side of a comparison, resolved against the entity. The pointers are borrowed from the
// predicate and the entity description. Only the one matching `kind` is set, and `storage` has a
// meaning only for an attribute.
struct Operand {
    enum class Kind { Constant, Attribute, ToOne, ToMany, Self } kind = Kind::Constant;
    const Value* constant = nullptr;
    const NSAttributeDescription* attribute = nullptr;
    const NSRelationshipDescription* relationship = nullptr;
    Storage storage = Storage::Integer;
};

// A constant that can be bound as it is (the functions see its SQLite type, as memory sees its kind).
bool isScalarConstant(const Value& v) { return v.isNull() || isNumberOrDate(v) || v.isString(); }

// Serves one translation, as run moves the result out. An emit method that returns false may leave
// half-written text behind; nothing is rolled back, so its callers must pass the false up until
// run discards everything.
class Translator {
public:
    Translator(const NSEntityDescription& entity, const RowIdentity& rowIdentity)
        : entity_(entity), rowIdentity_(rowIdentity) {}

    std::optional<SQLCondition> run(const NSPredicate& predicate) {
        if (!emitPredicate(&predicate, 0)) return std::nullopt;
        return std::move(out_);
    }

private:
    void text(std::string_view s) { out_.text += s; }

    // Writes the placeholder and its value together; adding one without the other would shift
    // every later binding. Booleans become 1 or 0, dates their seconds since the reference date,
    // and whatever has no branch here becomes NULL.
    void bind(const Value& v) {
        text("?");
        if (auto* i = v.integerPtr()) out_.bindings.emplace_back(static_cast<std::int64_t>(*i));
        else if (auto* b = v.boolPtr()) out_.bindings.emplace_back(static_cast<std::int64_t>(*b ? 1 : 0));
        else if (auto* d = v.doublePtr()) out_.bindings.emplace_back(*d);
        else if (auto* date = v.datePtr()) out_.bindings.emplace_back(date->timeIntervalSinceReferenceDate());
        else if (auto* s = v.stringPtr()) out_.bindings.emplace_back(*s);
        else out_.bindings.emplace_back(std::monostate{});
    }

    std::optional<Operand> operand(const NSExpression& e) const {
        Operand o;
        switch (e.expressionType()) {
            case NSExpression::Type::ConstantValue:
                o.kind = Operand::Kind::Constant;
                o.constant = &e.constantValue();
                return o;
            case NSExpression::Type::EvaluatedObject: o.kind = Operand::Kind::Self; return o;
            case NSExpression::Type::KeyPath: break;
        }
        // Only a property of the row itself can be named. A path such as `brand.brandType` has two
        // components and would need another table, so it ends the translation.
        if (e.keyPathComponents().size() != 1) return std::nullopt;
        auto* property = entity_.propertyNamed(e.keyPathComponents()[0]);
        if (!property) return std::nullopt;
        // The slot tells which class the property has, and both static casts below depend on this
        // test.
        if (!entity_.isAttributeSlot(property->slot())) {
            o.relationship = static_cast<const NSRelationshipDescription*>(property);
            if (!o.relationship->destinationEntity()) return std::nullopt;
            o.kind = o.relationship->isToMany() ? Operand::Kind::ToMany : Operand::Kind::ToOne;
            return o;
        }
        o.kind = Operand::Kind::Attribute;
        o.attribute = static_cast<const NSAttributeDescription*>(property);
        switch (o.attribute->attributeType()) {
            case NSAttributeType::Integer16:
            case NSAttributeType::Integer32:
            case NSAttributeType::Integer64:
            case NSAttributeType::Boolean: o.storage = Storage::Integer; return o;
            case NSAttributeType::Double:
            case NSAttributeType::Date: o.storage = Storage::Real; return o;
            case NSAttributeType::String: o.storage = Storage::Text; return o;
            // Binary and transformable values have no comparison here, so a predicate that names
            // one is left to memory.
            case NSAttributeType::Binary:
            case NSAttributeType::Transformable: return std::nullopt;
        }
        return std::nullopt;
    }

    // The attribute's value as a row reads it: an empty column of a required attribute reads as its default.
    void emitAttribute(const NSAttributeDescription& a) {
        // With a default of 0 for a required `count`, the text is coalesce(count, ?) with 0 bound,
        // so a row whose column is empty satisfies `count == 0`. An optional attribute, or one
        // without a default, is the bare column and can be NULL.
        Value fallback = a.isOptional() ? Value() : a.defaultValue();
        if (fallback.isNull()) {
            text(quoteIdentifier(a.name()));
            return;
        }
        text("coalesce(");
        text(quoteIdentifier(a.name()));
        text(", ");
        bind(fallback);
        text(")");
    }

    // An attribute or a scalar constant, as the text functions take it.
    bool emitPlain(const Operand& o) {
        // Values go in unfolded because the functions fold both texts themselves. Relationships,
        // SELF and array constants are refused.
        if (o.kind == Operand::Kind::Attribute) {
            emitAttribute(*o.attribute);
            return true;
        }
        if (o.kind == Operand::Kind::Constant && isScalarConstant(*o.constant)) {
            bind(*o.constant);
            return true;
        }
        return false;
    }

    // A value of an attribute's storage for comparing with the attribute: numbers with numeric attributes
    // (within the range where both sides convert exactly), texts with texts.
    static bool fits(const Value& v, Storage storage) {
        if (storage == Storage::Text) return v.isString();
        if (!isNumberOrDate(v)) return false;
        // Against an integer column a double must stay below 2^53 in size. With the constant 2^53
        // and a stored 2^53 + 1, memory would round the stored number and find them equal, while
        // SQLite would not. Below the limit the rounding can't change the outcome. NaN and
        // infinities are refused for both storages; SQLite would turn a bound NaN into NULL.
        if (auto* d = v.doublePtr()) return std::isfinite(*d) && (storage == Storage::Real || std::fabs(*d) < kExactDoubles);
        if (auto* date = v.datePtr()) {
            double t = date->timeIntervalSinceReferenceDate();
            return std::isfinite(t) && (storage == Storage::Real || std::fabs(t) < kExactDoubles);
        }
        // Against a real column the limit itself is allowed, since 2^53 converts exactly; 2^53 + 1
        // is refused. Integers against an integer column need no limit.
        if (auto* i = v.integerPtr()) return storage == Storage::Integer || (*i >= -kExactIntegers && *i <= kExactIntegers);
        return true;  // a boolean
    }

    // The side of a comparison of an attribute (or a constant fitting the other side), folded when the
    // options ask for it and the values are texts.
    void emitCompared(const Operand& o, Storage storage, unsigned fold) {
        // A constant is folded once, here, while a column has to be folded row by row through
        // zd_fold. Both sides must use the same options to be comparable. The constant is known to
        // be a text at this point, because fits accepts nothing else for Text storage.
        bool folding = fold != 0 && storage == Storage::Text;
        if (o.kind == Operand::Kind::Constant) {
            if (folding) bind(Value(textmatching::fold(*o.constant->stringPtr(), fold)));
            else bind(*o.constant);
            return;
        }
        if (!folding) {
            emitAttribute(*o.attribute);
            return;
        }
        text("zd_fold(");
        emitAttribute(*o.attribute);
        text(", " + std::to_string(fold) + ")");
    }

    // Decides how two operands of value comparisons are compared; false when not exactly expressible.
    // `nullSide` is set when one side is the constant nil.
    static bool comparable(const Operand& l, const Operand& r, Storage& storage, const Operand*& nullSide) {
        using K = Operand::Kind;
        nullSide = nullptr;
        // Two attributes need the same storage. An integer column and a real one would be compared
        // exactly by SQLite but as doubles in memory.
        if (l.kind == K::Attribute && r.kind == K::Attribute) {
            storage = l.storage;
            return l.storage == r.storage;
        }
        // Finds the attribute side, leaving the other in `k`. With no attribute on either side `a`
        // is null and the next line refuses the pair.
        const Operand* a = l.kind == K::Attribute ? &l : (r.kind == K::Attribute ? &r : nullptr);
        const Operand* k = a == &l ? &r : &l;
        if (!a || k->kind != K::Constant) return false;
        storage = a->storage;
        // Null has to be caught before fits, which would refuse it. The caller then writes its own
        // text for nil.
        if (k->constant->isNull()) {
            nullSide = k;
            return true;
        }
        return fits(*k->constant, storage);
    }

    // The identity of a constant as a row key of `destination`: the key when the constant is an object
    // of this store's rows of that entity, 0 when it is no such object (it then equals no row).
    std::int64_t rowKeyOf(const Value& constant, const NSEntityDescription& destination) const {
        auto* id = managedIdentityOfValue(constant);
        if (!id || id->isTemporaryID()) return 0;
        // The key alone proves nothing, since an object of another entity may have the same
        // number. The ID that this key would have in `destination` is therefore built and compared
        // with the constant's own.
        auto here = rowIdentity_(destination, id->primaryKey());
        return here && NSManagedObjectID::same(here.get(), id) ? id->primaryKey() : 0;
    }

    bool emitEquality(const Operand& l, const Operand& r, unsigned fold) {
        using K = Operand::Kind;
        if (l.kind == K::Constant && r.kind == K::Constant) {
            NSComparisonPredicate p(NSExpression::expressionForConstantValue(*l.constant),
                                    NSExpression::expressionForConstantValue(*r.constant), NSPredicateOperatorType::EqualTo, fold);
            text(p.compare(*l.constant, *r.constant) ? "1" : "0");
            return true;
        }
        // Objects compare by identity: a to-one relationship's key, or the row's own.
        if (l.kind == K::ToOne || l.kind == K::Self || r.kind == K::ToOne || r.kind == K::Self) {
            // When both sides are objects, the left one is taken and the right one then fails the
            // constant test, so comparing two relationships is left to memory.
            const Operand& object = (l.kind == K::ToOne || l.kind == K::Self) ? l : r;
            const Operand& other = &object == &l ? r : l;
            if (other.kind != K::Constant) return false;
            const Value& k = *other.constant;
            if (object.kind == K::ToOne) {
                const std::string column = quoteIdentifier(object.relationship->name());
                // A row with no key (or none above 0) reads as no object.
                if (k.isNull()) {
                    text("(" + column + " IS NULL OR " + column + " <= 0)");
                    return true;
                }
                auto key = rowKeyOf(k, *object.relationship->destinationEntity());
                // A key of 0 means the constant is no row of the destination, so equality is
                // plainly false. Under `!=` this becomes NOT (0), true for every row.
                if (!key) {
                    text("0");
                    return true;
                }
                // `IS` yields 0 for an empty column where `=` would yield NULL. With `brand != x`
                // the surrounding NOT then gives 1, and a row without a brand is kept, as in
                // memory.
                text(column + " IS ");
                bind(Value(key));
                return true;
            }
            // The row itself is never nil, so `SELF == nil` takes the false branch together with
            // constants that are no row of this entity.
            auto key = k.isNull() ? 0 : rowKeyOf(k, entity_);
            if (!key) {
                text("0");
                return true;
            }
            text("Z_PK = ");
            bind(Value(key));
            return true;
        }
        Storage storage;
        const Operand* nullSide;
        if (!comparable(l, r, storage, nullSide)) return false;
        if (nullSide) {
            // The default is applied before the test, so a required attribute with a default does
            // not count as nil even when its column is empty.
            emitAttribute(*(nullSide == &l ? r : l).attribute);
            text(" IS NULL");
            return true;
        }
        // `IS` makes two NULLs equal and a NULL unequal to any value, always answering 0 or 1. The
        // NOT written for `!=` relies on that.
        text("(");
        emitCompared(l, storage, fold);
        text(" IS ");
        emitCompared(r, storage, fold);
        text(")");
        return true;
    }

    bool emitOrdering(const Operand& l, const Operand& r, const char* op, unsigned fold) {
        using K = Operand::Kind;
        if (l.kind == K::Constant && r.kind == K::Constant) return false;  // handled by the caller
        Storage storage;
        const Operand* nullSide;
        if (!comparable(l, r, storage, nullSide)) return false;
        if (nullSide) {
            text("0");  // nothing is ordered against nil
            return true;
        }
        // SQLite orders NULL against anything as NULL, where memory says false. The difference
        // shows under a NOT: for `NOT price < 5` on an empty price, coalesce gives 0 and NOT makes
        // it 1, whereas NOT NULL would lose the row.
        text("coalesce(");
        emitCompared(l, storage, fold);
        text(op);
        emitCompared(r, storage, fold);
        text(", 0)");
        return true;
    }

    // Membership of a constant among a to-many relationship's objects.
    bool emitMembership(const Operand& toMany, const Operand& other) {
        // Only a constant can be looked up. Its key is worked out once, here, and each row then
        // merely searches its column for that number.
        if (other.kind != Operand::Kind::Constant) return false;
        auto key = rowKeyOf(*other.constant, *toMany.relationship->destinationEntity());
        if (!key) {
            text("0");
            return true;
        }
        text("zd_has_key(" + quoteIdentifier(toMany.relationship->name()) + ", ");
        bind(Value(key));
        text(")");
        return true;
    }

    // An element of an array constant equal to the operand.
    bool emitAnyEqual(const ValueArray& array, const Operand& other, unsigned fold) {
        // Nothing equals an element of an empty array, and the chain below would otherwise write
        // empty parentheses, which SQL can't parse.
        if (array.empty()) {
            text("0");
            return true;
        }
        // An attribute among values of its kind is one flat IN list, however long (a chain of ORs would
        // run into SQLite's limit on the depth of expressions).
        bool flat = other.kind == Operand::Kind::Attribute;
        // A single null element rules out the flat list, because IN does not match NULL with NULL.
        // A single element that doesn't fit the attribute's storage rules it out too.
        for (auto& element : array) flat = flat && !element.isNull() && fits(element, other.storage);
        if (flat) {
            Operand element;
            // `brandType IN {1, 2}` becomes coalesce(brandType IN (?, ?), 0). An empty column
            // makes IN answer NULL; 0 is right for it, as the list holds no null.
            text("coalesce(");
            emitCompared(other, other.storage, fold);
            text(" IN (");
            for (std::size_t i = 0; i < array.size(); ++i) {
                if (i) text(", ");
                element.constant = &array[i];
                emitCompared(element, other.storage, fold);
            }
            text("), 0)");
            return true;
        }
        text("(");
        // Each element is compared by itself, which gives nil its own test: `name IN {"a", nil}`
        // becomes ((name IS ?) OR name IS NULL). If one element can't be compared, such as a
        // number with a text attribute, the whole predicate is given up.
        for (std::size_t i = 0; i < array.size(); ++i) {
            if (i) text(" OR ");
            Operand element;
            element.constant = &array[i];
            if (!emitEquality(other, element, fold)) return false;
        }
        text(")");
        return true;
    }

    // The argument order is the one the SQL functions read: first the text searched or matched,
    // then the part sought or the pattern, last the fold options as a number.
    bool emitFunction(const char* name, const Operand& first, const Operand& second, unsigned fold) {
        text(name);
        text("(");
        if (!emitPlain(first)) return false;
        text(", ");
        if (!emitPlain(second)) return false;
        text(", " + std::to_string(fold) + ")");
        return true;
    }

    bool emitComparison(const NSComparisonPredicate& c) {
        auto l = operand(*c.leftExpression());
        auto r = operand(*c.rightExpression());
        if (!l || !r) return false;
        unsigned fold = c.options() & (NSCaseInsensitivePredicateOption | NSDiacriticInsensitivePredicateOption);
        using K = Operand::Kind;
        // Two constants give the same answer for every row, so the predicate's own compare settles
        // it now. This also covers constants that couldn't be bound, such as arrays.
        if (l->kind == K::Constant && r->kind == K::Constant) {
            text(c.compare(*l->constant, *r->constant) ? "1" : "0");
            return true;
        }
        switch (c.predicateOperatorType()) {
            case NSPredicateOperatorType::EqualTo: return emitEquality(*l, *r, fold);
            case NSPredicateOperatorType::NotEqualTo: {
                // The opening is written before it is known whether the equality can be expressed.
                // On false the unfinished text is discarded with the rest.
                text("NOT (");
                bool ok = emitEquality(*l, *r, fold);
                text(")");
                return ok;
            }
            case NSPredicateOperatorType::LessThan: return emitOrdering(*l, *r, " < ", fold);
            case NSPredicateOperatorType::LessThanOrEqualTo: return emitOrdering(*l, *r, " <= ", fold);
            case NSPredicateOperatorType::GreaterThan: return emitOrdering(*l, *r, " > ", fold);
            case NSPredicateOperatorType::GreaterThanOrEqualTo: return emitOrdering(*l, *r, " >= ", fold);
            case NSPredicateOperatorType::Matches: return emitFunction("zd_matches", *l, *r, fold);
            case NSPredicateOperatorType::Contains:
                if (l->kind == K::ToMany) return emitMembership(*l, *r);
                if (l->kind == K::Constant && l->constant->isArray()) return emitAnyEqual(*l->constant->arrayPtr(), *r, fold);
                return emitFunction("zd_contains", *l, *r, fold);
            // IN is CONTAINS with its sides exchanged: the collection or the longer text is on the
            // right, so the operands are handed over in reverse.
            case NSPredicateOperatorType::In:
                if (r->kind == K::ToMany) return emitMembership(*r, *l);
                if (r->kind == K::Constant && r->constant->isArray()) return emitAnyEqual(*r->constant->arrayPtr(), *l, fold);
                return emitFunction("zd_contains", *r, *l, fold);
        }
        return false;
    }

    bool emitPredicate(const NSPredicate* p, int depth) {
        // The root has depth 0, so predicates nested up to depth 64 are translated. The result is
        // all or nothing: one branch that is too deep rejects the whole tree.
        if (depth > kMaxDepth) return false;
        // Only the grammar's own classes: a subclass may give its objects a meaning of its own, known only in
        // memory.
        const std::type_info& type = typeid(*p);
        if (type == typeid(NSBooleanPredicate)) {
            auto* b = static_cast<const NSBooleanPredicate*>(p);
            text(b->value() ? "1" : "0");
            return true;
        }
        if (type == typeid(NSComparisonPredicate)) {
            auto* c = static_cast<const NSComparisonPredicate*>(p);
            text("(");
            if (!emitComparison(*c)) return false;
            text(")");
            return true;
        }
        if (type != typeid(NSCompoundPredicate)) return false;
        auto* compound = static_cast<const NSCompoundPredicate*>(p);
        const auto& parts = compound->subpredicates();
        switch (compound->compoundPredicateType()) {
            case NSCompoundPredicateType::Not:
                // NOT of nothing is true, as in memory.
                if (parts.empty() || !parts[0]) {
                    text("1");
                    return true;
                }
                text("(NOT ");
                if (!emitPredicate(parts[0].get(), depth + 1)) return false;
                text(")");
                return true;
            case NSCompoundPredicateType::And:
            case NSCompoundPredicateType::Or: {
                bool isAnd = compound->compoundPredicateType() == NSCompoundPredicateType::And;
                // Missing subpredicates are passed over.
                bool any = false;
                text("(");
                for (auto& part : parts) {
                    if (!part) continue;
                    // The joining word is written only after a part has gone out, so null entries
                    // at the start leave no stray AND or OR.
                    if (any) text(isAnd ? " AND " : " OR ");
                    any = true;
                    if (!emitPredicate(part.get(), depth + 1)) return false;
                }
                // With no part written the parentheses would be empty; the constant keeps the SQL
                // valid and gives the result of an empty AND or OR.
                if (!any) text(isAnd ? "1" : "0");
                text(")");
                return true;
            }
        }
        return false;
    }

    // Both references are borrowed and must outlive the translation.
    const NSEntityDescription& entity_;
    const RowIdentity& rowIdentity_;
    SQLCondition out_;
};

// ---- the functions conditions call; each answers 0 or 1 (zd_fold: the folded text, or NULL)

std::string_view textOf(sqlite3_value* v) {
    // The text is requested before its length because that call may convert the value, and the
    // length must be that of the converted form. Taking the length from SQLite also keeps any zero
    // bytes inside the text. The view points into SQLite's memory and must not outlive the
    // function call.
    auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return t ? std::string_view(t, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

// The types are checked before any text is read, since SQLite would otherwise turn the number 5
// into the text "5" and let it match.
bool bothTexts(sqlite3_value** argv) {
    return sqlite3_value_type(argv[0]) == SQLITE_TEXT && sqlite3_value_type(argv[1]) == SQLITE_TEXT;
}

// Keeps the two option bits, 1 for case and 2 for diacritics.
unsigned foldOptions(sqlite3_value* v) { return static_cast<unsigned>(sqlite3_value_int(v)) & 3u; }

void foldFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        // NULL stays NULL, so the IS and coalesce written around zd_fold treat an empty column as
        // they would without folding.
        sqlite3_result_null(ctx);
        return;
    }
    auto folded = textmatching::fold(textOf(argv[0]), foldOptions(argv[1]));
    // The folded text is local to this call, so SQLITE_TRANSIENT has SQLite take its own copy.
    sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

void containsFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (!bothTexts(argv)) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    unsigned options = foldOptions(argv[2]);
    // Both texts are folded with the same options before the search. An empty needle is found at
    // the start of any text.
    auto haystack = textmatching::fold(textOf(argv[0]), options);
    auto needle = textmatching::fold(textOf(argv[1]), options);
    sqlite3_result_int(ctx, haystack.find(needle) != std::string::npos ? 1 : 0);
}

void matchesFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (!bothTexts(argv)) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    // The pattern is the second SQL argument but the first one of matchesWhole.
    sqlite3_result_int(ctx, textmatching::matchesWhole(textOf(argv[1]), textOf(argv[0]), foldOptions(argv[2])) ? 1 : 0);
}

// A to-many column holds its destinations' keys, 8 bytes each, little-endian.
void hasKeyFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // A column that is NULL holds no keys, so nothing is a member of it.
    if (sqlite3_value_type(argv[0]) != SQLITE_BLOB) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    auto wanted = static_cast<std::uint64_t>(sqlite3_value_int64(argv[1]));
    auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
    // Bytes beyond the last full group of eight are ignored. An empty blob gives 0 groups, so its
    // pointer, which may be null, is not read.
    int n = sqlite3_value_bytes(argv[0]) / 8;
    for (int i = 0; i < n; ++i) {
        std::uint64_t k = 0;
        // Built from the highest byte down, so the result doesn't depend on the machine's byte
        // order: the bytes 05 01 followed by six zeros give 1 * 256 + 5 = 261.
        for (int b = 7; b >= 0; --b) k = (k << 8) | bytes[i * 8 + b];
        if (k == wanted) {
            sqlite3_result_int(ctx, 1);
            return;
        }
    }
    sqlite3_result_int(ctx, 0);
}

}  // namespace

// An empty result means the predicate must be evaluated in memory instead. A returned condition
// carries its own copies of the constants, so the predicate need not be kept for binding.
std::optional<SQLCondition> translatePredicate(const NSPredicate& predicate, const NSEntityDescription& entity,
                                               const RowIdentity& rowIdentity) {
    return Translator(entity, rowIdentity).run(predicate);
}

// `first` is the number of the condition's first placeholder, and SQLite counts from 1: after two
// parameters of the surrounding statement it is 3. The condition's text must appear in the
// statement unchanged, with no foreign placeholder among its own. Texts are copied by SQLite, so
// the condition may go away before the statement runs.
void bindCondition(sqlite3_stmt* statement, const SQLCondition& condition, int first) {
    int index = first;
    for (auto& b : condition.bindings) {
        if (auto* i = std::get_if<std::int64_t>(&b)) sqlite3_bind_int64(statement, index, *i);
        else if (auto* d = std::get_if<double>(&b)) sqlite3_bind_double(statement, index, *d);
        else if (auto* s = std::get_if<std::string>(&b))
            sqlite3_bind_text(statement, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        else sqlite3_bind_null(statement, index);
        ++index;
    }
}

bool registerPredicateFunctions(sqlite3* db) {
    // SQLITE_DETERMINISTIC lets SQLite reuse a result for equal arguments, which holds because
    // each function works from its arguments alone.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    // Registration applies to this connection only. The argument counts must agree with the calls
    // the translator writes, and the first failure stops the chain and returns false.
    return sqlite3_create_function_v2(db, "zd_fold", 2, flags, nullptr, foldFunction, nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "zd_contains", 3, flags, nullptr, containsFunction, nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "zd_matches", 3, flags, nullptr, matchesFunction, nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "zd_has_key", 2, flags, nullptr, hasKeyFunction, nullptr, nullptr, nullptr) == SQLITE_OK;
}
