#pragma once
// The two value transformers the store's transformable attributes name: "LocalizedStringTransformer"
// (a LocalizedString as its JSON text) and "KeyedArchiverTransformer" (any archivable value as a keyed
// archive). registerValueTransformers() puts one of each into the registry; the application calls it at
// start-up, before the first brand is read or written.
#include <string_view>

#include "foundation/NSValueTransformer.h"

inline constexpr std::string_view LocalizedStringTransformerName = "LocalizedStringTransformer";
inline constexpr std::string_view KeyedArchiverTransformerName = "KeyedArchiverTransformer";

class LocalizedStringTransformer : public NSValueTransformer {
public:
    static Value::Kind transformedValueClass() { return Value::Kind::Data; }
    // A LocalizedString gives its raw data; anything else nothing.
    Value transformedValue(const Value& value) const override;
    // Data that reads as a LocalizedString gives it; anything else (the error dropped) nothing.
    Value reverseTransformedValue(const Value& value) const override;
    bool allowsReverseTransformation() const override { return true; }
};

class KeyedArchiverTransformer : public NSValueTransformer {
public:
    static Value::Kind transformedValueClass() { return Value::Kind::Data; }
    // Null gives nothing; any other value its keyed archive (nothing when it cannot be archived).
    Value transformedValue(const Value& value) const override;
    // Data gives the unarchived value; anything else, or data that is not an archive, nothing.
    Value reverseTransformedValue(const Value& value) const override;
    bool allowsReverseTransformation() const override { return true; }
};

// Registers KeyedArchiverTransformer, then LocalizedStringTransformer, under their names.
void registerValueTransformers();
