/*
 * Converts values to raw data and back, one transformer using LocalizedString's own raw form and
 * the other a keyed archive. Input of the wrong kind gives a null Value, not an error. Lookup by
 * name depends on registerValueTransformers having run first.
 */
#include "store/ValueTransformers.h"

#include <memory>

#include "foundation/NSKeyedArchiver.h"
#include "store/LocalizedString.h"

Value LocalizedStringTransformer::transformedValue(const Value& value) const {
    auto text = value.objectAs<LocalizedString>();
    if (!text) return Value();
    return Value(text->rawData());
}

Value LocalizedStringTransformer::reverseTransformedValue(const Value& value) const {
    auto* data = value.dataPtr();
    if (!data) return Value();
    try {
        return Value(LocalizedString::fromRawData(*data));
    } catch (const NSErrorException&) {
        // Data that LocalizedString rejects with this exception reads as null; other exception
        // types still reach the caller.
        return Value();
    }
}

Value KeyedArchiverTransformer::transformedValue(const Value& value) const {
    // Null stays null and is not archived, so no value never turns into data.
    if (value.isNull()) return Value();
    auto archive = NSKeyedArchiver::archivedDataWithRootObject(value);
    return archive ? Value(std::move(*archive)) : Value();
}

Value KeyedArchiverTransformer::reverseTransformedValue(const Value& value) const {
    auto* data = value.dataPtr();
    if (!data) return Value();
    auto object = NSKeyedUnarchiver::unarchiveObjectWithData(*data);
    return object ? *object : Value();
}

void registerValueTransformers() {
    NSValueTransformer::setValueTransformer(std::make_shared<KeyedArchiverTransformer>(), KeyedArchiverTransformerName);
    NSValueTransformer::setValueTransformer(std::make_shared<LocalizedStringTransformer>(), LocalizedStringTransformerName);
}
