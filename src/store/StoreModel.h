#pragma once
// The object model "Model": the eleven entities of the application's store with their classes, in its
// versions. The current version is what the store opens with; a file of the previous version is migrated
// in place (version 2 added the card's notes and unsent views count, and the location tree with its
// beacons).
#include <memory>

class NSManagedObjectModel;

inline constexpr int kStoreModelCurrentVersion = 2;
inline constexpr int kStoreModelFirstVersion = 1;

// A new model of that version (not yet in use); nullptr for a version that never existed.
std::shared_ptr<NSManagedObjectModel> makeStoreModel(int version = kStoreModelCurrentVersion);
