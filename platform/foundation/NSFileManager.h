#pragma once
// NSFileManager and the application sandbox: the home folder (from ZENDAROX_HOME or a per-user default)
// with Library, Documents, Library/Caches and tmp, all created 0700; file operations that report failure
// through an optional NSError instead of throwing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSDate.h"
#include "foundation/NSError.h"
#include "foundation/Value.h"

class NSFileManager {
public:
    static NSFileManager& defaultManager();

    // The sandbox folders. Each exists (0700) once asked for.
    std::string homeDirectory();
    std::string libraryDirectory();
    std::string documentsDirectory();
    std::string cachesDirectory();
    std::string temporaryDirectory();
    // Moves the sandbox (tests give each process a fresh one).
    void setHomeDirectory(std::string path);

    bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr) const;
    bool createDirectoryAtPath(const std::string& path, bool intermediates, NSError* error = nullptr,
                               unsigned mode = 0700);
    bool removeItemAtPath(const std::string& path, NSError* error = nullptr);
    bool moveItemAtPath(const std::string& from, const std::string& to, NSError* error = nullptr);
    bool copyItemAtPath(const std::string& from, const std::string& to, NSError* error = nullptr);
    std::optional<NSData> contentsAtPath(const std::string& path) const;
    std::optional<std::string> stringContentsAtPath(const std::string& path) const;
    // Writes to a temporary file in the same folder, syncs it and renames it over the target, so a reader
    // sees either the old file or the whole new one.
    bool writeAtomically(const std::string& path, std::string_view bytes, NSError* error = nullptr,
                         unsigned mode = 0600);
    bool writeAtomically(const std::string& path, const NSData& bytes, NSError* error = nullptr,
                         unsigned mode = 0600);
    // The same without forcing the bytes to disk: readers still see the old file or the whole new one, but a
    // crash may leave the file empty. For caches, which are rebuilt when they do not read back.
    bool writeAtomicallyWithoutSync(const std::string& path, const NSData& bytes, NSError* error = nullptr,
                                    unsigned mode = 0600);
    std::vector<std::string> contentsOfDirectoryAtPath(const std::string& path) const;
    std::optional<std::uint64_t> fileSizeAtPath(const std::string& path) const;
    std::optional<NSDate> modificationDateAtPath(const std::string& path) const;

    // The excluded-from-backup flag, kept as an extended attribute. Reports failure (for example on a file
    // system without user attributes); never throws.
    bool setExcludedFromBackup(const std::string& path, bool excluded, NSError* error = nullptr);
    bool isExcludedFromBackup(const std::string& path) const;

    // The canonical absolute path (symbolic links and "." / ".." resolved). For a path that does not exist
    // yet, its deepest existing folder is resolved and the rest appended.
    static std::optional<std::string> canonicalPath(const std::string& path);
    // True when path's canonical form is folder itself or lies beneath it.
    static bool isPathInside(const std::string& path, const std::string& folder);
    // A name that may stand for one file inside a folder: not empty, no "/", not "." or "..", no NUL.
    static bool isSafeFileName(std::string_view name);

    static std::string joinPath(std::string_view folder, std::string_view name);

private:
    NSFileManager() = default;
    std::string folder(const char* relative);
};

// The POSIX error of errno as an NSError in NSPOSIXErrorDomain.
NSError posixError(int err, const std::string& what);
