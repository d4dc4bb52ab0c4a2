#pragma once
// Typed accessors of the stored entity classes. Each macro declares a getter named as the attribute and a
// setter `setX`, both reading and writing the object's value under the attribute's name.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coredata/NSManagedObject.h"

#define ZD_STRING_ATTRIBUTE(getter, setter, key)                                                   \
    std::optional<std::string> getter() const { return stringForKey(key); }                       \
    void setter(const std::optional<std::string>& value) { setValue(value ? Value(*value) : Value(), key); }

#define ZD_INT32_ATTRIBUTE(getter, setter, key)                                                     \
    std::int32_t getter() const { return static_cast<std::int32_t>(integerForKey(key)); }         \
    void setter(std::int32_t value) { setValue(Value(value), key); }

#define ZD_DOUBLE_ATTRIBUTE(getter, setter, key)                                                    \
    double getter() const { return doubleForKey(key); }                                            \
    void setter(double value) { setValue(Value(value), key); }

#define ZD_BOOL_ATTRIBUTE(getter, setter, key)                                                      \
    bool getter() const { return boolForKey(key); }                                                \
    void setter(bool value) { setValue(Value(value), key); }

#define ZD_DATA_ATTRIBUTE(getter, setter, key)                                                      \
    std::optional<NSData> getter() const { return dataForKey(key); }                               \
    void setter(const std::optional<NSData>& value) { setValue(value ? Value(*value) : Value(), key); }

// Relationship accessors are declared in the class and defined in StoreEntities.cpp, where every entity
// class is complete.
// A to-one relationship to objects of class T.
#define ZD_TO_ONE_RELATIONSHIP(T, getter, setter, key)                                             \
    std::shared_ptr<T> getter() const;                                                             \
    void setter(const std::shared_ptr<T>& object);

// A to-many relationship to objects of class T (in order when the relationship is ordered), with adding
// and removing one object.
#define ZD_TO_MANY_RELATIONSHIP(T, getter, setter, adder, remover, key)                            \
    std::vector<std::shared_ptr<T>> getter() const;                                                \
    void setter(const std::vector<std::shared_ptr<T>>& objects);                                   \
    void adder(const std::shared_ptr<T>& object);                                                  \
    void remover(const std::shared_ptr<T>& object);

#define ZD_DEFINE_TO_ONE_RELATIONSHIP(C, T, getter, setter, key)                                   \
    std::shared_ptr<T> C::getter() const { return objectForKey<T>(key); }                          \
    void C::setter(const std::shared_ptr<T>& object) { setObjectForKey(object, key); }

#define ZD_DEFINE_TO_MANY_RELATIONSHIP(C, T, getter, setter, adder, remover, key)                  \
    std::vector<std::shared_ptr<T>> C::getter() const { return objectsForKey<T>(key); }            \
    void C::setter(const std::vector<std::shared_ptr<T>>& objects) {                               \
        setObjectsForKey(std::vector<std::shared_ptr<NSManagedObject>>(objects.begin(), objects.end()), key); \
    }                                                                                              \
    void C::adder(const std::shared_ptr<T>& object) { addObjectForKey(object, key); }              \
    void C::remover(const std::shared_ptr<T>& object) { removeObjectForKey(object, key); }
