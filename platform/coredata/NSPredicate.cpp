/*
 * Tests values against conditions and builds those conditions from format text.
 * predicateWithFormat runs a Parser over the text, which yields a tree of compound, comparison and
 * constant predicates whose leaves hold expressions. evaluateWithObject walks that tree: a
 * comparison resolves its two expressions against the object and hands the values to valuesEqual,
 * orderValues or the text matching functions. predicateFormat walks the same tree to write it back
 * as text. A parse carries its state in one short-lived Parser, and a failure inside it travels as
 * a thrown string that parse turns into a null result and a message.
 */
#include "coredata/NSPredicate.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "coredata/CoreDataErrors.h"
#include "coredata/NSKeyValueCoding.h"
#include "coredata/NSManagedObjectID.h"
#include "coredata/TextMatching.h"

// ---- values

const NSManagedObjectID* managedIdentityOfValue(const Value& value) {
    // Gives the identity behind a value that is an object ID or an object that can name one, and
    // null for everything else. The pointer is borrowed, so use it only while the value still
    // holds its object.
    if (!value.isObject()) return nullptr;
    auto object = value.object();
    if (!object) return nullptr;
    if (auto* id = dynamic_cast<const NSManagedObjectID*>(object.get())) return id;
    if (auto* kvc = dynamic_cast<const NSKeyValueCoding*>(object.get())) return kvc->identityForComparison();
    return nullptr;
}

bool isNumberOrDate(const Value& v) { return v.isNumber() || v.isDate(); }

// A date counts as its seconds since the reference date, which puts dates and numbers on one
// scale. Check isNumberOrDate first: a value with no number in it comes out as 0 and would look
// like a real zero.
double numberOrDateValue(const Value& v) {
    if (auto* d = v.datePtr()) return d->timeIntervalSinceReferenceDate();
    return v.asDouble().value_or(0);
}

namespace {

// Compares two numbers or dates; exact for two integers. A NaN is unordered: equal to nothing, itself
// included, and neither less nor greater than anything.
std::optional<int> compareNumbers(const Value& a, const Value& b) {
    // Integers are compared as they are because a double has 53 bits of precision:
    // 9007199254740993 and 9007199254740992 differ here but would turn into the same double below.
    if (a.isInteger() && b.isInteger()) {
        auto x = *a.integerPtr(), y = *b.integerPtr();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    double x = numberOrDateValue(a), y = numberOrDateValue(b);
    if (std::isnan(x) || std::isnan(y)) return std::nullopt;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Identity is tried first, so a managed object and an object ID can be compared with each other.
// Null comes next and equals only null, which lets the later branches assume two real values.
bool valuesEqual(const Value& a, const Value& b, unsigned options) {
    auto ia = managedIdentityOfValue(a), ib = managedIdentityOfValue(b);
    if (ia || ib) return NSManagedObjectID::same(ia, ib);
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    // An empty optional does not equal 0, so a NaN on either side makes this false, and
    // NotEqualTo, its negation, true.
    if (isNumberOrDate(a) && isNumberOrDate(b)) return compareNumbers(a, b) == 0;
    if (a.isString() && b.isString()) {
        if (!options) return *a.stringPtr() == *b.stringPtr();
        return textmatching::fold(*a.stringPtr(), options) == textmatching::fold(*b.stringPtr(), options);
    }
    return a == b;
}

// Gives -1, 0 or 1, or nothing when the pair has no order: a null on either side, a NaN, or kinds
// that do not go together, such as text and a number. The ordering operators turn "nothing" into
// false.
std::optional<int> orderValues(const Value& a, const Value& b, unsigned options) {
    if (a.isNull() || b.isNull()) return std::nullopt;
    if (isNumberOrDate(a) && isNumberOrDate(b)) return compareNumbers(a, b);
    if (a.isString() && b.isString()) {
        // Text is ordered by its bytes, not by the rules of a language, so without folding "Z"
        // comes before "a". The result of compare can be any int and is cut down to -1, 0 or 1
        // below.
        int c = options ? textmatching::fold(*a.stringPtr(), options).compare(textmatching::fold(*b.stringPtr(), options))
                        : a.stringPtr()->compare(*b.stringPtr());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return std::nullopt;
}

// Puts a backslash before quotes and backslashes, so a"b becomes "a\"b". readString undoes exactly
// this, so the two must change together.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Writes a constant as it appears in predicateFormat. Null, numbers and quoted text can be read
// again by the parser below, though a bool comes back as the integer 1 or 0 and the double 3.0,
// printed as 3, as an integer. The CAST form and the braces have no counterpart in the parser.
std::string formatValue(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: return "nil";
        case Value::Kind::Bool: return *v.boolPtr() ? "1" : "0";
        case Value::Kind::Integer: return std::to_string(*v.integerPtr());
        case Value::Kind::Double: {
            char buf[64];
            // 17 significant digits are enough to tell any two doubles apart. The longest result
            // is about 24 characters, so the buffer has room to spare, also with the CAST text
            // around it.
            std::snprintf(buf, sizeof buf, "%.17g", *v.doublePtr());
            return buf;
        }
        case Value::Kind::String: return quoted(*v.stringPtr());
        case Value::Kind::Date: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "CAST(%.17g, \"NSDate\")", v.datePtr()->timeIntervalSinceReferenceDate());
            return buf;
        }
        case Value::Kind::Array: {
            std::string out = "{";
            bool first = true;
            // Elements are formatted by the same function, so nested arrays and quoted text come
            // out right: an array of 1 and a becomes {1, "a"}.
            for (auto& e : *v.arrayPtr()) {
                if (!first) out += ", ";
                first = false;
                out += formatValue(e);
            }
            return out + "}";
        }
        default: return v.description();
    }
}

}  // namespace

// ---- expressions

std::shared_ptr<NSExpression> NSExpression::expressionForConstantValue(Value value) {
    auto e = std::make_shared<NSExpression>();
    e->type_ = Type::ConstantValue;
    e->constant_ = std::move(value);
    return e;
}

std::shared_ptr<NSExpression> NSExpression::expressionForEvaluatedObject() {
    auto e = std::make_shared<NSExpression>();
    e->type_ = Type::EvaluatedObject;
    return e;
}

// Keeps the path twice: the text for description, and the components split once here, so
// evaluating many objects does not split it again. "owner.name" is kept as it is and as owner and
// name.
std::shared_ptr<NSExpression> NSExpression::expressionForKeyPath(std::string_view keyPath) {
    auto e = std::make_shared<NSExpression>();
    e->type_ = Type::KeyPath;
    e->keyPath_ = std::string(keyPath);
    e->components_ = splitKeyPath(keyPath);
    return e;
}

// Returns a copy, also of a constant. Comparisons go through expressionValue below instead, which
// matters when the constant is a long array tested against many objects.
Value NSExpression::expressionValueWithObject(const Value& object) const {
    switch (type_) {
        case Type::ConstantValue: return constant_;
        case Type::EvaluatedObject: return object;
        case Type::KeyPath: return valueForKeyPathComponents(object, components_);
    }
    return Value();
}

std::string NSExpression::description() const {
    switch (type_) {
        case Type::ConstantValue: return formatValue(constant_);
        case Type::EvaluatedObject: return "SELF";
        case Type::KeyPath: return keyPath_;
    }
    return "";
}

namespace {
// The expression's value without copying constants.
const Value& expressionValue(const NSExpression& e, const Value& object, Value& scratch) {
    // The result refers to the expression's constant, to the object or to scratch, so it is good
    // only while all three live. Only a key path writes to scratch.
    switch (e.expressionType()) {
        case NSExpression::Type::ConstantValue: return e.constantValue();
        case NSExpression::Type::EvaluatedObject: return object;
        case NSExpression::Type::KeyPath: scratch = valueForKeyPathComponents(object, e.keyPathComponents()); return scratch;
    }
    return Value::null();
}
}  // namespace

// ---- predicates

std::shared_ptr<NSPredicate> NSPredicate::predicateWithValue(bool value) { return std::make_shared<NSBooleanPredicate>(value); }

NSComparisonPredicate::NSComparisonPredicate(std::shared_ptr<NSExpression> left, std::shared_ptr<NSExpression> right,
                                             NSPredicateOperatorType type, unsigned options)
    : left_(std::move(left)), right_(std::move(right)), type_(type), options_(options) {}

bool NSComparisonPredicate::evaluateWithObject(const Value& object) const {
    // Each side needs its own scratch: with a shared one, the right key path of "a == b" would
    // overwrite the value that l still refers to.
    Value leftScratch, rightScratch;
    const Value& l = expressionValue(*left_, object, leftScratch);
    const Value& r = expressionValue(*right_, object, rightScratch);
    return compare(l, r);
}

bool NSComparisonPredicate::compare(const Value& l, const Value& r) const {
    // Only the case and diacritic bits go on to the helpers; other bits are dropped. Zero makes
    // valuesEqual and orderValues compare the text byte for byte.
    unsigned fold = options_ & (NSCaseInsensitivePredicateOption | NSDiacriticInsensitivePredicateOption);
    switch (type_) {
        case NSPredicateOperatorType::EqualTo: return valuesEqual(l, r, fold);
        case NSPredicateOperatorType::NotEqualTo: return !valuesEqual(l, r, fold);
        case NSPredicateOperatorType::LessThan: {
            // An empty order makes all four ordering operators false, so "<=" is not the opposite
            // of ">": with a null operand both are false. For the same reason null <= null is
            // false although null == null is true.
            auto c = orderValues(l, r, fold);
            return c && *c < 0;
        }
        case NSPredicateOperatorType::LessThanOrEqualTo: {
            auto c = orderValues(l, r, fold);
            return c && *c <= 0;
        }
        case NSPredicateOperatorType::GreaterThan: {
            auto c = orderValues(l, r, fold);
            return c && *c > 0;
        }
        case NSPredicateOperatorType::GreaterThanOrEqualTo: {
            auto c = orderValues(l, r, fold);
            return c && *c >= 0;
        }
        case NSPredicateOperatorType::Matches:
            // The right side is the pattern and the left side the text, the reverse of the order
            // in which matchesWhole takes them. Anything but two texts, null included, does not
            // match.
            if (!l.isString() || !r.isString()) return false;
            return textmatching::matchesWhole(*r.stringPtr(), *l.stringPtr(), fold);
        case NSPredicateOperatorType::In:
            // With an array on the right this is membership by valuesEqual, so null is found in an
            // array that holds a null, and 2 in one that holds 2.0. With two texts it asks whether
            // the left is part of the right: "ell" IN "hello" is true.
            if (auto* array = r.arrayPtr()) {
                for (auto& e : *array)
                    if (valuesEqual(l, e, fold)) return true;
                return false;
            }
            if (l.isString() && r.isString())
                return textmatching::fold(*r.stringPtr(), fold).find(textmatching::fold(*l.stringPtr(), fold)) != std::string::npos;
            return false;
        case NSPredicateOperatorType::Contains:
            // The mirror image of In: the left side is the array or the longer text, the right
            // side what is looked for.
            if (auto* array = l.arrayPtr()) {
                for (auto& e : *array)
                    if (valuesEqual(e, r, fold)) return true;
                return false;
            }
            if (l.isString() && r.isString())
                return textmatching::fold(*l.stringPtr(), fold).find(textmatching::fold(*r.stringPtr(), fold)) != std::string::npos;
            return false;
    }
    return false;
}

std::string NSComparisonPredicate::predicateFormat() const {
    const char* op = "==";
    // Each operator gets one spelling whatever the format used, so "=<" is written back as "<="
    // and "<>" as "!=".
    switch (type_) {
        case NSPredicateOperatorType::LessThan: op = "<"; break;
        case NSPredicateOperatorType::LessThanOrEqualTo: op = "<="; break;
        case NSPredicateOperatorType::GreaterThan: op = ">"; break;
        case NSPredicateOperatorType::GreaterThanOrEqualTo: op = ">="; break;
        case NSPredicateOperatorType::EqualTo: op = "=="; break;
        case NSPredicateOperatorType::NotEqualTo: op = "!="; break;
        case NSPredicateOperatorType::Matches: op = "MATCHES"; break;
        case NSPredicateOperatorType::In: op = "IN"; break;
        case NSPredicateOperatorType::Contains: op = "CONTAINS"; break;
    }
    // The letters come out in the order c, d, as in name CONTAINS[cd] "ana", which parseOperator
    // reads back to the same bits.
    std::string opts;
    if (options_ & NSCaseInsensitivePredicateOption) opts += "c";
    if (options_ & NSDiacriticInsensitivePredicateOption) opts += "d";
    return left_->description() + " " + op + (opts.empty() ? "" : "[" + opts + "]") + " " + right_->description();
}

NSCompoundPredicate::NSCompoundPredicate(NSCompoundPredicateType type, std::vector<NSPredicatePtr> subpredicates)
    : type_(type), subpredicates_(std::move(subpredicates)) {}

std::shared_ptr<NSCompoundPredicate> NSCompoundPredicate::andPredicateWithSubpredicates(std::vector<NSPredicatePtr> subpredicates) {
    return std::make_shared<NSCompoundPredicate>(NSCompoundPredicateType::And, std::move(subpredicates));
}

std::shared_ptr<NSCompoundPredicate> NSCompoundPredicate::orPredicateWithSubpredicates(std::vector<NSPredicatePtr> subpredicates) {
    return std::make_shared<NSCompoundPredicate>(NSCompoundPredicateType::Or, std::move(subpredicates));
}

std::shared_ptr<NSCompoundPredicate> NSCompoundPredicate::notPredicateWithSubpredicate(NSPredicatePtr predicate) {
    return std::make_shared<NSCompoundPredicate>(NSCompoundPredicateType::Not, std::vector<NSPredicatePtr>{std::move(predicate)});
}

// And and Or stop at the first subpredicate that decides the result and pass over null ones. With
// nothing to test, And is true and Or is false. Not looks only at the first subpredicate and is
// true when there is none.
bool NSCompoundPredicate::evaluateWithObject(const Value& object) const {
    switch (type_) {
        case NSCompoundPredicateType::And:
            for (auto& p : subpredicates_)
                if (p && !p->evaluateWithObject(object)) return false;
            return true;
        case NSCompoundPredicateType::Or:
            for (auto& p : subpredicates_)
                if (p && p->evaluateWithObject(object)) return true;
            return false;
        case NSCompoundPredicateType::Not:
            return subpredicates_.empty() || !subpredicates_[0] || !subpredicates_[0]->evaluateWithObject(object);
    }
    return false;
}

std::string NSCompoundPredicate::predicateFormat() const {
    // Puts brackets round nested compounds only, so the grouping survives being read again: an Or
    // inside an And gives "(a == 1 OR b == 2) AND c == 3". Without them AND would bind first and
    // change the meaning.
    auto part = [](const NSPredicatePtr& p) {
        if (!p) return std::string("TRUEPREDICATE");
        if (dynamic_cast<const NSCompoundPredicate*>(p.get())) {
            std::string out(1, '(');
            out += p->predicateFormat();
            out += ')';
            return out;
        }
        return p->predicateFormat();
    };
    // The operand is bracketed whatever its kind, because NOT binds tighter than AND: NOT (x AND
    // y) without brackets would be read as (NOT x) AND y.
    if (type_ == NSCompoundPredicateType::Not)
        return "NOT " + (subpredicates_.empty() ? std::string("TRUEPREDICATE") : "(" + (subpredicates_[0] ? subpredicates_[0]->predicateFormat() : "TRUEPREDICATE") + ")");
    // An empty compound is written as the constant it evaluates to: true for And, false for Or.
    if (subpredicates_.empty()) return type_ == NSCompoundPredicateType::And ? "TRUEPREDICATE" : "FALSEPREDICATE";
    std::string out;
    for (auto& p : subpredicates_) {
        if (!out.empty()) out += type_ == NSCompoundPredicateType::And ? " AND " : " OR ";
        out += part(p);
    }
    return out;
}

// ---- the format parser

namespace {

// Not, And and Or stand for both the word and the symbol, so the grammar does not care which was
// written. The comparison operators share Op and are told apart by their text.
enum class Tok { End, Ident, String, Number, ObjectArg, KeyArg, LParen, RParen, LBracket, RBracket, Dot, Op, Not, And, Or };

struct Token {
    Tok kind = Tok::End;
    std::string text;  // identifier, string contents, number text or operator
    std::size_t position = 0;
};

// Formats come from code, but a predicate built from outside text must not exhaust the stack: real formats
// nest a few levels at most.
constexpr int kMaxNesting = 100;

// A recursive descent parser that looks one token ahead. Each parse method starts with tok_ on its
// first token and leaves tok_ on the first token after what it read. The methods nest from loosest
// to tightest binding, OR, AND, NOT, comparison, so "a == 1 OR b == 2 AND c == 3" becomes Or(a,
// And(b, c)). The text and the arguments are only referred to and must outlive the parser.
class Parser {
public:
    Parser(std::string_view format, const ValueArray& arguments) : s_(format), args_(arguments) {}

    NSPredicatePtr parse(std::string& failure) {
        try {
            advance();
            auto p = parseOr();
            // parseOr stops at the first token it cannot use, so the end must be checked here.
            // Otherwise "a == 1 b" would be accepted as "a == 1".
            if (tok_.kind != Tok::End) fail("unexpected \"" + tok_.text + "\"");
            return p;
        } catch (const std::string& why) {
            failure = why;
            return nullptr;
        }
    }

private:
    // Reports where the current token starts, so callers must fail before they advance past the
    // token at fault. For unterminated text that is the opening quote.
    [[noreturn]] void fail(const std::string& why) const {
        throw std::string(why + " at position " + std::to_string(tok_.position));
    }

    // Ignores the case of the token, but word itself must be in capitals. The length test keeps
    // "INDEX" from passing as "IN" and keeps the loop in range. Quoted text is not an Ident, so
    // "in" in quotes stays a value.
    static bool keyword(const Token& t, std::string_view word) {
        if (t.kind != Tok::Ident || t.text.size() != word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(t.text[i])) != word[i]) return false;
        return true;
    }

    void advance() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        // A fresh token has the kind End, which is what remains when the text has run out. Its
        // position is set before any scanning, so errors raised further down can report it.
        tok_ = Token{};
        tok_.position = pos_;
        if (pos_ >= s_.size()) return;
        char c = s_[pos_];
        // With one character left, compare sees only that one and finds no match, so no separate
        // length check is needed.
        auto two = [&](const char* t) { return s_.compare(pos_, 2, t) == 0; };
        if (c == '(') return single(Tok::LParen);
        if (c == ')') return single(Tok::RParen);
        if (c == '[') return single(Tok::LBracket);
        if (c == ']') return single(Tok::RBracket);
        if (c == '.') return single(Tok::Dot);
        if (c == '%') {
            if (two("%@")) return pair(Tok::ObjectArg);
            if (two("%K")) return pair(Tok::KeyArg);
            fail("unsupported format specifier");
        }
        if (two("&&")) return pair(Tok::And);
        if (two("||")) return pair(Tok::Or);
        // Pairs must be tried before single characters: otherwise "<=" would split into "<" and
        // "=", and "!=" would start with a Not.
        for (const char* op : {"==", "!=", "<>", "<=", ">=", "=<", "=>"})
            if (two(op)) {
                tok_.kind = Tok::Op;
                tok_.text = op;
                pos_ += 2;
                return;
            }
        if (c == '=' || c == '<' || c == '>') {
            tok_.kind = Tok::Op;
            tok_.text = std::string(1, c);
            ++pos_;
            return;
        }
        if (c == '!') return single(Tok::Not);
        if (c == '\'' || c == '"') return readString(c);
        // A minus sign belongs to a number only when a digit follows; there is no arithmetic, so
        // any other minus is an unexpected character. ".5" is not a number either, as the dot has
        // already been taken as a token.
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '-' && pos_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_ + 1]))))
            return readNumber();
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t start = pos_;
            while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
            tok_.kind = Tok::Ident;
            tok_.text = std::string(s_.substr(start, pos_ - start));
            // These three words become their own kinds here, so they can never be keys written in
            // the format. Other keywords stay Ident and are recognised where the grammar expects
            // them.
            if (keyword(tok_, "AND")) tok_.kind = Tok::And;
            else if (keyword(tok_, "OR")) tok_.kind = Tok::Or;
            else if (keyword(tok_, "NOT")) tok_.kind = Tok::Not;
            return;
        }
        fail(std::string("unexpected character '") + c + "'");
    }

    void single(Tok kind) {
        tok_.kind = kind;
        tok_.text = std::string(1, s_[pos_]);
        ++pos_;
    }
    void pair(Tok kind) {
        tok_.kind = kind;
        tok_.text = std::string(s_.substr(pos_, 2));
        pos_ += 2;
    }

    void readString(char quote) {
        ++pos_;
        std::string out;
        while (pos_ < s_.size() && s_[pos_] != quote) {
            char c = s_[pos_++];
            // After a backslash the next character is taken as it is, apart from n, t and r, so an
            // escaped quote does not end the text. A backslash at the very end has nothing to
            // escape and leads to the unterminated error.
            if (c == '\\' && pos_ < s_.size()) {
                char e = s_[pos_++];
                switch (e) {
                    case 'n': out += '\n'; break;
                    case 't': out += '\t'; break;
                    case 'r': out += '\r'; break;
                    default: out += e; break;
                }
            } else {
                out += c;
            }
        }
        if (pos_ >= s_.size()) fail("unterminated text");
        ++pos_;
        tok_.kind = Tok::String;
        tok_.text = std::move(out);
    }

    void readNumber() {
        std::size_t start = pos_;
        if (s_[pos_] == '-') ++pos_;
        while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        // The dot is taken only when a digit follows it, so in "1.x" the number is 1 and the dot
        // stays a token of its own.
        if (pos_ + 1 < s_.size() && s_[pos_] == '.' && std::isdigit(static_cast<unsigned char>(s_[pos_ + 1]))) {
            ++pos_;
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            // An exponent without digits is given back: "3e+x" yields the number 3 and reading
            // resumes at the "e", which becomes an identifier.
            std::size_t save = pos_++;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])))
                while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            else
                pos_ = save;
        }
        tok_.kind = Tok::Number;
        tok_.text = std::string(s_.substr(start, pos_ - start));
    }

    // An integer when the text is one that fits, else a double; a number no double holds is a format error.
    // Read without the locale, so "1.5" is one and a half everywhere.
    Value numberValue(const std::string& text) const {
        const char* first = text.data();
        const char* last = first + text.size();
        // A point or an exponent makes it a double even when the value is whole, so "1e3" is the
        // double 1000. Whole numbers too big for 64 bits fall through: 9223372036854775808 becomes
        // a double, while 1e400 fails.
        if (text.find_first_of(".eE") == std::string::npos) {
            long long integer = 0;
            auto [end, error] = std::from_chars(first, last, integer);
            if (error == std::errc() && end == last) return Value(integer);
        }
        double real = 0;
        auto [end, error] = std::from_chars(first, last, real);
        if (error != std::errc() || end != last) fail("number out of range");
        return Value(real);
    }

    // %@ and %K draw on one list, in the order they stand in the text: "%K == %@" takes the key
    // first and the value second.
    const Value& nextArgument() {
        if (argIndex_ >= args_.size()) fail("too few arguments for the format");
        return args_[argIndex_++];
    }

    NSPredicatePtr parseOr() {
        // A lone part is returned without a wrapper, and a run of ORs gives one flat compound
        // rather than nested pairs. parseAnd does the same for AND.
        std::vector<NSPredicatePtr> parts{parseAnd()};
        while (tok_.kind == Tok::Or) {
            advance();
            parts.push_back(parseAnd());
        }
        if (parts.size() == 1) return parts[0];
        return NSCompoundPredicate::orPredicateWithSubpredicates(std::move(parts));
    }

    NSPredicatePtr parseAnd() {
        std::vector<NSPredicatePtr> parts{parseNot()};
        while (tok_.kind == Tok::And) {
            advance();
            parts.push_back(parseNot());
        }
        if (parts.size() == 1) return parts[0];
        return NSCompoundPredicate::andPredicateWithSubpredicates(std::move(parts));
    }

    // Counts one level of "(" or "NOT" while it lives.
    struct Nesting {
        explicit Nesting(Parser& parser) : parser_(parser) {
            // The 100th level passes and the 101st fails. Throwing from the constructor skips the
            // destructor, so depth_ stays one too high, which does no harm because the failure
            // ends the whole parse.
            if (++parser_.depth_ > kMaxNesting) parser_.fail("nested too deeply");
        }
        ~Nesting() { --parser_.depth_; }
        Parser& parser_;
    };

    NSPredicatePtr parseNot() {
        if (tok_.kind == Tok::Not) {
            // The level is held across the recursive call, so a long run such as NOT NOT NOT is
            // limited just as brackets are. "NOT (" uses up two levels.
            Nesting level(*this);
            advance();
            return NSCompoundPredicate::notPredicateWithSubpredicate(parseNot());
        }
        return parsePrimary();
    }

    NSPredicatePtr parsePrimary() {
        // Brackets group whole conditions, not operands: in "(a) == 1" the parser wants an
        // operator after a and fails at the closing bracket.
        if (tok_.kind == Tok::LParen) {
            Nesting level(*this);
            advance();
            auto p = parseOr();
            if (tok_.kind != Tok::RParen) fail("missing \")\"");
            advance();
            return p;
        }
        if (keyword(tok_, "TRUEPREDICATE")) {
            advance();
            return NSPredicate::predicateWithValue(true);
        }
        if (keyword(tok_, "FALSEPREDICATE")) {
            advance();
            return NSPredicate::predicateWithValue(false);
        }
        // These must stay separate statements. Each call consumes tokens, and the order in which
        // function arguments are evaluated is not fixed, so putting them inside make_shared could
        // swap the sides.
        auto left = parseExpression();
        auto [type, options] = parseOperator();
        auto right = parseExpression();
        return std::make_shared<NSComparisonPredicate>(std::move(left), std::move(right), type, options);
    }

    std::pair<NSPredicateOperatorType, unsigned> parseOperator() {
        NSPredicateOperatorType type;
        if (tok_.kind == Tok::Op) {
            const auto& op = tok_.text;
            if (op == "==" || op == "=") type = NSPredicateOperatorType::EqualTo;
            else if (op == "!=" || op == "<>") type = NSPredicateOperatorType::NotEqualTo;
            else if (op == "<") type = NSPredicateOperatorType::LessThan;
            else if (op == "<=" || op == "=<") type = NSPredicateOperatorType::LessThanOrEqualTo;
            else if (op == ">") type = NSPredicateOperatorType::GreaterThan;
            else type = NSPredicateOperatorType::GreaterThanOrEqualTo;
        } else if (keyword(tok_, "IN")) {
            type = NSPredicateOperatorType::In;
        } else if (keyword(tok_, "CONTAINS")) {
            type = NSPredicateOperatorType::Contains;
        } else if (keyword(tok_, "MATCHES")) {
            type = NSPredicateOperatorType::Matches;
        } else if (tok_.kind == Tok::End) {
            fail("missing operator");
        } else {
            fail("unsupported operator \"" + tok_.text + "\"");
        }
        advance();
        unsigned options = 0;
        if (tok_.kind == Tok::LBracket) {
            advance();
            if (tok_.kind != Tok::Ident) fail("bad operator options");
            // The options arrive as a single identifier, so "[cd]" sets both bits. Letters may
            // come in either order, case or number; any other letter fails, and so does "[]".
            for (char c : tok_.text) {
                if (c == 'c' || c == 'C') options |= NSCaseInsensitivePredicateOption;
                else if (c == 'd' || c == 'D') options |= NSDiacriticInsensitivePredicateOption;
                else fail("bad operator options");
            }
            advance();
            if (tok_.kind != Tok::RBracket) fail("bad operator options");
            advance();
        }
        return {type, options};
    }

    // Collects ".name" parts after a first component that has already been read. Spaces round the
    // dots are skipped, so "a . b" gives "a.b". A part may be a word like IN, which is still an
    // Ident, but not AND, OR or NOT.
    std::string parseKeyPathRest(std::string path) {
        while (tok_.kind == Tok::Dot) {
            advance();
            if (tok_.kind != Tok::Ident) fail("bad key path");
            path += "." + tok_.text;
            advance();
        }
        return path;
    }

    std::shared_ptr<NSExpression> parseExpression() {
        switch (tok_.kind) {
            case Tok::ObjectArg: {
                auto& v = nextArgument();
                advance();
                return NSExpression::expressionForConstantValue(v);
            }
            case Tok::KeyArg: {
                auto& v = nextArgument();
                // Checked before advance so that the error points at the %K itself.
                if (!v.isString() || v.stringPtr()->empty()) fail("%K takes a key path text");
                advance();
                // The argument may be followed by more components: "%K.name" with owner gives
                // owner.name. Its text skips the identifier and keyword checks, so a key called
                // "in" or "not" can be passed this way.
                return NSExpression::expressionForKeyPath(parseKeyPathRest(*v.stringPtr()));
            }
            case Tok::String: {
                auto e = NSExpression::expressionForConstantValue(Value(tok_.text));
                advance();
                return e;
            }
            case Tok::Number: {
                auto v = numberValue(tok_.text);
                advance();
                return NSExpression::expressionForConstantValue(v);
            }
            case Tok::Ident: {
                if (keyword(tok_, "SELF")) {
                    advance();
                    // Alone, SELF is the object under test. Followed by a dot it is dropped from
                    // the path, so "SELF.name" is the same as "name".
                    if (tok_.kind != Tok::Dot) return NSExpression::expressionForEvaluatedObject();
                    advance();
                    if (tok_.kind != Tok::Ident) fail("bad key path");
                    std::string first = tok_.text;
                    advance();
                    return NSExpression::expressionForKeyPath(parseKeyPathRest(first));
                }
                if (keyword(tok_, "NIL") || keyword(tok_, "NULL")) {
                    advance();
                    return NSExpression::expressionForConstantValue(Value());
                }
                if (keyword(tok_, "TRUE") || keyword(tok_, "YES")) {
                    advance();
                    return NSExpression::expressionForConstantValue(Value(true));
                }
                if (keyword(tok_, "FALSE") || keyword(tok_, "NO")) {
                    advance();
                    return NSExpression::expressionForConstantValue(Value(false));
                }
                // Keeps operators, constants and quantifiers from being taken for keys. Without
                // this "a == ALL" would parse and look up a key named ALL. Only the first
                // component is checked.
                for (auto word : {"IN", "CONTAINS", "MATCHES", "TRUEPREDICATE", "FALSEPREDICATE", "ANY", "ALL", "SOME",
                                  "NONE", "LIKE", "BEGINSWITH", "ENDSWITH", "BETWEEN"})
                    if (keyword(tok_, word)) fail("unexpected \"" + tok_.text + "\"");
                std::string first = tok_.text;
                advance();
                return NSExpression::expressionForKeyPath(parseKeyPathRest(first));
            }
            // fail does not return, so neither of these cases falls through and the function needs
            // no return after the switch.
            case Tok::End: fail("missing operand");
            default: fail("unexpected \"" + tok_.text + "\"");
        }
    }

    std::string_view s_;
    const ValueArray& args_;
    // Offset of the first character after tok_, so it runs one token ahead of the grammar.
    std::size_t pos_ = 0;
    std::size_t argIndex_ = 0;
    int depth_ = 0;
    Token tok_;
};

}  // namespace

std::shared_ptr<NSPredicate> NSPredicate::predicateWithFormat(std::string_view format, const ValueArray& arguments,
                                                              NSError* error) {
    std::string failure;
    // The parser lives only for this expression, within the lifetime of the text and arguments it
    // refers to. On failure the result is null, and the error, when the caller wants one, names
    // the whole format along with the reason and position.
    auto p = Parser(format, arguments).parse(failure);
    if (!p && error)
        *error = NSError(std::string(NSCocoaErrorDomain), NSFormattingError,
                         "Unable to parse the format \"" + std::string(format) + "\": " + failure);
    return p;
}
