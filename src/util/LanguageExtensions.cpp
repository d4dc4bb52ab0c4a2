/*
 * Picks a plural form from a number's last two digits, runs blocks with an exception guard around
 * them, and keeps named values on an object. The accessors for a single value go through those for
 * the whole dictionary: a read searches a copy, and a write changes a copy and stores it back,
 * which is why writes to one object must not overlap.
 */
#include "util/LanguageExtensions.h"

#include "foundation/NSBundle.h"

namespace {
// The key under which an object keeps its dictionary of named values.
constexpr std::string_view kAssociatedObjectsKey = "util.associatedObjects";
}  // namespace

Plurality plurality(long long value) {
    // The magnitude in unsigned arithmetic, which also holds the most negative value.
    unsigned long long n = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    unsigned long long r = n % 100;
    unsigned long long d = r % 10;
    // The teens come before the last digit is looked at, since 11 to 14 end in 1 to 4 yet take the
    // many form: 112 gives r = 12 and Dozens, 122 gives r = 22, d = 2 and Few.
    if (r > 10 && r < 20) return Plurality::Dozens;
    if (d == 1) return Plurality::Single;
    if (d >= 2 && d <= 4) return Plurality::Few;
    return Plurality::Dozens;
}

std::string infoText(std::string_view key) {
    return NSBundle::mainBundle()->objectForInfoDictionaryKey(key).asString().value_or("");
}

void tryCatchFinally(const std::function<void()>& tryBlock,
                     const std::function<void(const NSException&)>& catchBlock,
                     const std::function<void()>& finallyBlock) {
    auto runFinally = [&] {
        if (finallyBlock) finallyBlock();
    };
    try {
        if (tryBlock) tryBlock();
    } catch (const NSException& exception) {
        // The outer handlers do not see what catchBlock throws, so this inner try is what runs
        // finallyBlock before such an exception goes on to the caller.
        try {
            if (catchBlock) catchBlock(exception);
        } catch (...) {
            runFinally();
            throw;
        }
    } catch (...) {
        runFinally();
        throw;
    }
    runFinally();
}

ValueDictionary associatedObjects(const NSObject& object) {
    return object.associated<ValueDictionary>(kAssociatedObjectsKey).value_or(ValueDictionary{});
}

void setAssociatedObjects(NSObject& object, ValueDictionary values) {
    object.setAssociated<ValueDictionary>(kAssociatedObjectsKey, std::move(values));
}

Value associatedObject(const NSObject& object, std::string_view key) {
    auto values = associatedObjects(object);
    auto it = values.find(key);
    return it == values.end() ? Value() : it->second;
}

void setAssociatedObject(NSObject& object, const Value& value, std::string_view key) {
    auto values = associatedObjects(object);
    if (value.isNull()) {
        if (auto it = values.find(key); it != values.end()) values.erase(it);
    } else {
        values[std::string(key)] = value;
    }
    setAssociatedObjects(object, std::move(values));
}
