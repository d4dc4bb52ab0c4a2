/*
 * Numbers and keys for reporting failures: the codes have the type coreDataError takes, and the
 * strings name entries in an error's user info.
 */
#pragma once
// Error codes of the object store, all in NSCocoaErrorDomain, with the platform's numbers.
#include <string_view>

inline constexpr long NSFileReadUnknownError = 256;
inline constexpr long NSFileReadCorruptFileError = 259;
// The platform keeps 1024 to 2047 for validation errors, so a test of that range takes in this
// code and 1600 but leaves out NSFormattingError, 2048.
inline constexpr long NSValidationMissingMandatoryPropertyError = 1570;
inline constexpr long NSValidationRelationshipDeniedDeleteError = 1600;
inline constexpr long NSFormattingError = 2048;
inline constexpr long NSManagedObjectReferentialIntegrityError = 133000;
inline constexpr long NSManagedObjectContextLockingError = 132000;
inline constexpr long NSManagedObjectMergeError = 133020;
inline constexpr long NSPersistentStoreInvalidTypeError = 134000;
inline constexpr long NSPersistentStoreIncompatibleSchemaError = 134020;
inline constexpr long NSPersistentStoreSaveError = 134030;
inline constexpr long NSCoreDataError = 134060;
inline constexpr long NSPersistentStoreOperationError = 134070;
inline constexpr long NSPersistentStoreIncompatibleVersionHashError = 134100;
inline constexpr long NSMigrationError = 134110;
inline constexpr long NSMigrationMissingMappingModelError = 134140;

// User-info keys of store errors.
inline constexpr std::string_view NSSQLiteErrorDomain = "NSSQLiteErrorDomain";  // the SQLite result code
// The text differs from the constant's name, here and in the two keys below, so look entries up
// through the constant, not its spelled-out name.
inline constexpr std::string_view NSPersistentStoreSaveConflictsErrorKey = "conflictList";
inline constexpr std::string_view NSValidationKeyErrorKey = "NSValidationErrorKey";
inline constexpr std::string_view NSValidationObjectErrorKey = "NSValidationErrorObject";
