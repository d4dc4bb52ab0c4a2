#pragma once
// NSPredicate: a condition parsed from a format string into a tree and evaluated in memory on objects.
//
// The format language: comparisons `==` `=` `!=` `<>` `<` `<=` `=<` `>` `>=` `=>`, `IN`, `CONTAINS`,
// `MATCHES` (the operators optionally followed by [c], [d] or [cd]: case- and diacritic-insensitive);
// `AND` `&&`, `OR` `||`, `NOT` `!`, parentheses; `TRUEPREDICATE`, `FALSEPREDICATE`. Operands: key paths
// (`brand.brandType`), `SELF`, `nil`/`NULL`, `TRUE`/`YES`, `FALSE`/`NO`, numbers, quoted texts, `%@` (the
// next argument as a value) and `%K` (the next argument, a text, as a key path). Keywords are
// case-insensitive.
//
// Meanings: a number compares with a number or a date (dates as seconds since 2001), a text with a text;
// stored objects compare by identity; null equals only null and is neither less nor greater than anything.
// `x IN array` is membership; `x IN text` is a substring test. `a CONTAINS b` is a substring test for
// texts and membership when `a` is a collection (a to-many relationship or an array). `MATCHES` takes an
// ICU regular expression that must match the whole text; a missing or non-text left side does not match.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"

class NSExpression {
public:
    enum class Type { ConstantValue, EvaluatedObject, KeyPath };

    static std::shared_ptr<NSExpression> expressionForConstantValue(Value value);
    static std::shared_ptr<NSExpression> expressionForEvaluatedObject();
    static std::shared_ptr<NSExpression> expressionForKeyPath(std::string_view keyPath);

    Type expressionType() const { return type_; }
    const Value& constantValue() const { return constant_; }
    const std::string& keyPath() const { return keyPath_; }
    const std::vector<std::string>& keyPathComponents() const { return components_; }

    Value expressionValueWithObject(const Value& object) const;
    std::string description() const;

private:
    Type type_ = Type::ConstantValue;
    Value constant_;
    std::string keyPath_;
    std::vector<std::string> components_;
};

class NSPredicate : public NSObject {
public:
    // The predicate of a format with its arguments; null, with the reason in `error`, when the format does
    // not parse or the arguments do not fit it.
    static std::shared_ptr<NSPredicate> predicateWithFormat(std::string_view format, const ValueArray& arguments = {},
                                                            NSError* error = nullptr);
    static std::shared_ptr<NSPredicate> predicateWithValue(bool value);

    virtual bool evaluateWithObject(const Value& object) const = 0;
    // The predicate as a format string (with its values written in).
    virtual std::string predicateFormat() const = 0;
    std::string description() const override { return predicateFormat(); }
};

using NSPredicatePtr = std::shared_ptr<NSPredicate>;

// TRUEPREDICATE and FALSEPREDICATE.
class NSBooleanPredicate : public NSPredicate {
public:
    explicit NSBooleanPredicate(bool value) : value_(value) {}
    bool value() const { return value_; }
    bool evaluateWithObject(const Value&) const override { return value_; }
    std::string predicateFormat() const override { return value_ ? "TRUEPREDICATE" : "FALSEPREDICATE"; }

private:
    bool value_;
};

enum class NSPredicateOperatorType {
    LessThan,
    LessThanOrEqualTo,
    GreaterThan,
    GreaterThanOrEqualTo,
    EqualTo,
    NotEqualTo,
    Matches,
    In,
    Contains,
};

enum NSComparisonPredicateOptions : unsigned {
    NSCaseInsensitivePredicateOption = 1,
    NSDiacriticInsensitivePredicateOption = 2,
};

class NSComparisonPredicate : public NSPredicate {
public:
    NSComparisonPredicate(std::shared_ptr<NSExpression> left, std::shared_ptr<NSExpression> right,
                          NSPredicateOperatorType type, unsigned options = 0);

    const std::shared_ptr<NSExpression>& leftExpression() const { return left_; }
    const std::shared_ptr<NSExpression>& rightExpression() const { return right_; }
    NSPredicateOperatorType predicateOperatorType() const { return type_; }
    unsigned options() const { return options_; }

    bool evaluateWithObject(const Value& object) const override;
    std::string predicateFormat() const override;

    // The comparison applied to two values already worked out.
    bool compare(const Value& left, const Value& right) const;

private:
    std::shared_ptr<NSExpression> left_;
    std::shared_ptr<NSExpression> right_;
    NSPredicateOperatorType type_;
    unsigned options_;
};

enum class NSCompoundPredicateType { Not, And, Or };

class NSCompoundPredicate : public NSPredicate {
public:
    NSCompoundPredicate(NSCompoundPredicateType type, std::vector<NSPredicatePtr> subpredicates);
    // An AND of no subpredicates is true, an OR of none false.
    static std::shared_ptr<NSCompoundPredicate> andPredicateWithSubpredicates(std::vector<NSPredicatePtr> subpredicates);
    static std::shared_ptr<NSCompoundPredicate> orPredicateWithSubpredicates(std::vector<NSPredicatePtr> subpredicates);
    static std::shared_ptr<NSCompoundPredicate> notPredicateWithSubpredicate(NSPredicatePtr predicate);

    NSCompoundPredicateType compoundPredicateType() const { return type_; }
    const std::vector<NSPredicatePtr>& subpredicates() const { return subpredicates_; }

    bool evaluateWithObject(const Value& object) const override;
    std::string predicateFormat() const override;

private:
    NSCompoundPredicateType type_;
    std::vector<NSPredicatePtr> subpredicates_;
};

class NSManagedObjectID;
// The ID of the stored object a value holds (or the ID it holds), else null.
const NSManagedObjectID* managedIdentityOfValue(const Value& value);
// Numbers and dates compare with each other as numbers: a date by its seconds since the reference date.
bool isNumberOrDate(const Value& value);
double numberOrDateValue(const Value& value);
