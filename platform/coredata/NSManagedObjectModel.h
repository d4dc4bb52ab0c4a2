#pragma once
// NSManagedObjectModel: the entities of a store and the model's version. A model is built in code, then
// comes into use when a store coordinator is made for it; from then on it is fixed, and every check of its
// consistency (destinations and inverses that exist and pair up) has been made.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "coredata/NSEntityDescription.h"
#include "foundation/NSError.h"

class NSManagedObjectModel : public std::enable_shared_from_this<NSManagedObjectModel> {
public:
    explicit NSManagedObjectModel(int version = 1) : version_(version) {}
    NSManagedObjectModel(const NSManagedObjectModel&) = delete;
    NSManagedObjectModel& operator=(const NSManagedObjectModel&) = delete;

    // The version kept in the store file; a file of another version is migrated when it is opened.
    int version() const { return version_; }
    void setVersion(int version);

    NSEntityDescription& addEntity(std::string name);
    const NSEntityDescription* entityNamed(std::string_view name) const;
    const std::vector<std::unique_ptr<NSEntityDescription>>& entities() const { return entities_; }

    // Fixes the model and checks it; answers false with the reason when it is inconsistent. Runs once;
    // later calls answer the first result.
    bool finalize(NSError* error = nullptr);
    bool isFinalized() const;

    // A text that describes the stored shape of every entity (names, attribute types, relationships), by
    // which a store file's schema is compared with the model's.
    std::string schemaDescription() const;

private:
    friend class NSEntityDescription;
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    int version_;
    std::vector<std::unique_ptr<NSEntityDescription>> entities_;
    std::vector<std::unique_ptr<NSEntityDescription>> rejected_;
    std::unordered_map<std::string, NSEntityDescription*, NameHash, std::equal_to<>> byName_;
    mutable std::mutex mutex_;
    bool finalized_ = false;
    std::optional<NSError> finalizeError_;
};

// Names of entities and properties: letters, digits and "_", starting with a letter, and not starting with
// "Z_" (the store keeps its own columns under that prefix).
bool isValidModelName(std::string_view name);
