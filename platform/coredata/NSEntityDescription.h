#pragma once
// An entity of the object model: its attributes and relationships by name, and the class whose instances
// stand for its objects. Built through NSManagedObjectModel::addEntity and fixed once the model is in use.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/Value.h"

class NSManagedObject;
class NSManagedObjectContext;
class NSManagedObjectModel;
class NSEntityDescription;

enum class NSAttributeType { Integer16, Integer32, Integer64, Double, Boolean, String, Date, Binary, Transformable };

// What deleting an object does to the objects at the far end of one of its relationships.
enum class NSDeleteRule {
    NoAction,  // nothing: the far side keeps pointing at the deleted object
    Nullify,   // the deleted object is removed from the far side's inverse
    Cascade,   // the far-side objects are deleted too
    Deny,      // the save fails while the relationship still holds objects
};

std::string_view attributeTypeName(NSAttributeType type);

class NSPropertyDescription {
public:
    virtual ~NSPropertyDescription() = default;
    const std::string& name() const { return name_; }
    bool isOptional() const { return optional_; }
    // The property's place among the entity's properties (attributes first, then relationships).
    std::size_t slot() const { return slot_; }
    const NSEntityDescription& entity() const { return *entity_; }

protected:
    NSPropertyDescription(const NSEntityDescription* entity, std::string name, bool optional)
        : entity_(entity), name_(std::move(name)), optional_(optional) {}
    friend class NSEntityDescription;
    friend class NSManagedObjectModel;
    bool checkMutable() const;
    const NSEntityDescription* entity_;
    std::string name_;
    bool optional_;
    std::size_t slot_ = 0;
};

class NSAttributeDescription : public NSPropertyDescription {
public:
    NSAttributeType attributeType() const { return type_; }
    // Given to new objects; for a non-optional scalar without one, zero or false.
    Value defaultValue() const;
    // Transformable attributes: the name under which the value transformer is registered. Its forward
    // transformation turns the value into data for the file, its reverse one turns the data back.
    const std::string& valueTransformerName() const { return transformerName_; }
    bool isScalar() const;

    // Building (before the model is in use); each answers the attribute for chaining.
    NSAttributeDescription& setOptional(bool optional);
    NSAttributeDescription& setDefaultValue(Value value);
    NSAttributeDescription& setValueTransformerName(std::string name);

    // The attribute's value for `value` when it is acceptable (numbers converted between the numeric
    // types), or nothing when the value cannot be stored in this attribute. Null is always acceptable; a
    // NaN number or date is not (the file would keep it as null, and it compares equal to nothing).
    std::optional<Value> coerce(const Value& value) const;

private:
    friend class NSEntityDescription;
    NSAttributeDescription(const NSEntityDescription* entity, std::string name, NSAttributeType type)
        : NSPropertyDescription(entity, std::move(name), true), type_(type) {}
    NSAttributeType type_;
    Value defaultValue_;
    std::string transformerName_;
};

class NSRelationshipDescription : public NSPropertyDescription {
public:
    const std::string& destinationEntityName() const { return destinationName_; }
    // Resolved when the model comes into use.
    const NSEntityDescription* destinationEntity() const { return destination_; }
    const NSRelationshipDescription* inverseRelationship() const { return inverse_; }
    const std::string& inverseName() const { return inverseName_; }
    bool isToMany() const { return toMany_; }
    bool isOrdered() const { return ordered_; }
    NSDeleteRule deleteRule() const { return deleteRule_; }

    // Building (before the model is in use); each answers the relationship for chaining. A relationship
    // starts optional, to-one, with the nullify rule and no inverse.
    NSRelationshipDescription& setInverse(std::string inverseName);
    NSRelationshipDescription& setToMany(bool toMany);
    // To-many only: the order of the objects is kept.
    NSRelationshipDescription& setOrdered(bool ordered);
    NSRelationshipDescription& setDeleteRule(NSDeleteRule rule);
    NSRelationshipDescription& setOptional(bool optional);

private:
    friend class NSEntityDescription;
    friend class NSManagedObjectModel;
    NSRelationshipDescription(const NSEntityDescription* entity, std::string name, std::string destination)
        : NSPropertyDescription(entity, std::move(name), true), destinationName_(std::move(destination)) {}
    std::string destinationName_;
    std::string inverseName_;
    bool toMany_ = false;
    bool ordered_ = false;
    NSDeleteRule deleteRule_ = NSDeleteRule::Nullify;
    const NSEntityDescription* destination_ = nullptr;
    const NSRelationshipDescription* inverse_ = nullptr;
};

class NSEntityDescription {
public:
    using Factory = std::function<std::shared_ptr<NSManagedObject>()>;

    NSEntityDescription(const NSEntityDescription&) = delete;
    NSEntityDescription& operator=(const NSEntityDescription&) = delete;

    const std::string& name() const { return name_; }
    const NSManagedObjectModel& managedObjectModel() const { return *model_; }

    // Building (before the model is in use). Names are letters, digits and "_", starting with a letter.
    NSAttributeDescription& addAttribute(std::string name, NSAttributeType type);
    NSRelationshipDescription& addRelationship(std::string name, std::string destinationEntity);
    // Objects of this entity are made by `factory` (a subclass of NSManagedObject); NSManagedObject itself
    // when none is set.
    void setManagedObjectFactory(Factory factory);
    template <class T>
    void setManagedObjectClass() {
        setManagedObjectFactory([] { return std::static_pointer_cast<NSManagedObject>(std::make_shared<T>()); });
    }

    const std::vector<std::unique_ptr<NSAttributeDescription>>& attributes() const { return attributes_; }
    const std::vector<std::unique_ptr<NSRelationshipDescription>>& relationships() const { return relationships_; }
    const NSAttributeDescription* attributeNamed(std::string_view name) const;
    const NSRelationshipDescription* relationshipNamed(std::string_view name) const;
    const NSPropertyDescription* propertyNamed(std::string_view name) const;
    // Attributes and relationships in slot order.
    std::size_t propertyCount() const { return attributes_.size() + relationships_.size(); }
    const NSPropertyDescription& propertyAtSlot(std::size_t slot) const;
    bool isAttributeSlot(std::size_t slot) const { return slot < attributes_.size(); }

    std::shared_ptr<NSManagedObject> makeObject() const;

    // The entity of that name in the model of the context's store, or null.
    static const NSEntityDescription* entityForName(std::string_view name, const NSManagedObjectContext& context);
    // Inserts a new object of the entity into the context; null (and logged) when the context's model has
    // no such entity.
    static std::shared_ptr<NSManagedObject> insertNewObjectForEntityForName(
        std::string_view name, const std::shared_ptr<NSManagedObjectContext>& context);

private:
    friend class NSManagedObjectModel;
    NSEntityDescription(NSManagedObjectModel* model, std::string name) : model_(model), name_(std::move(name)) {}
    bool checkMutable(std::string_view what) const;

    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    NSManagedObjectModel* model_;
    std::string name_;
    std::vector<std::unique_ptr<NSAttributeDescription>> attributes_;
    std::vector<std::unique_ptr<NSRelationshipDescription>> relationships_;
    std::unordered_map<std::string, const NSPropertyDescription*, NameHash, std::equal_to<>> byName_;
    Factory factory_;
};
