/*
 * Subclasses supply the conversion from one Value to another, and code that knows just a name
 * fetches the shared instance from the registry to apply it.
 */
#pragma once
// NSValueTransformer and the process-wide registry of transformers by name.
#include <memory>
#include <string>
#include <string_view>

#include "foundation/NSObject.h"
#include "foundation/Value.h"

class NSValueTransformer : public NSObject {
public:
    virtual Value transformedValue(const Value& value) const = 0;
    // Without an override, every input gives a null Value.
    virtual Value reverseTransformedValue(const Value& value) const { (void)value; return Value(); }
    virtual bool allowsReverseTransformation() const { return true; }

    static void setValueTransformer(std::shared_ptr<NSValueTransformer> transformer, std::string_view name);
    static std::shared_ptr<NSValueTransformer> valueTransformerForName(std::string_view name);
};
