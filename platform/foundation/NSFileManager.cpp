/*
 * Wraps POSIX calls for the sandbox folders, for reading, replacing, listing and removing files,
 * for the backup flag and for resolving paths. The sandbox folders hang off one home path, chosen
 * on first use under a mutex and created when asked for. Failures come back as false or nullopt,
 * and operations that take an NSError fill it through setError. The writing methods all end in
 * writeReplacing, and copying reads the whole file before passing it to the syncing writer.
 */
#include "foundation/NSFileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/NSUUID.h"

namespace {

constexpr const char* kBackupAttribute = "user.zendarox.excluded-from-backup";

// Guards homeStorage. It is built on first use, so it is ready even for a caller that runs during
// static initialisation.
std::mutex& homeMutex() {
    static std::mutex m;
    return m;
}

// Empty means not chosen yet. Read or change it only with homeMutex held.
std::string& homeStorage() {
    static auto* home = new std::string;  // never freed, as the manager
    return *home;
}

// ZENDAROX_HOME is taken as it is, while the other sources get "/zendarox" appended: HOME=/home/u
// with the other two unset gives /home/u/.local/share/zendarox. An empty ZENDAROX_HOME or
// XDG_DATA_HOME counts as unset.
std::string defaultHome() {
    if (const char* env = std::getenv("ZENDAROX_HOME"); env && *env) return env;
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) base = xdg;
    else {
        const char* h = std::getenv("HOME");
        if (!h || !*h) {
            if (auto* pw = getpwuid(getuid())) h = pw->pw_dir;
        }
        base = std::string(h ? h : "/tmp") + "/.local/share";
    }
    return base + "/zendarox";
}

// Makes the missing parents by recursion before the folder itself. A folder that exists is success
// and keeps its mode; something else under that name is failure.
bool mkdirs(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    auto slash = path.find_last_of('/');
    // A slash at index 0 is the root, which needs no making.
    if (slash != std::string::npos && slash > 0) {
        if (!mkdirs(path.substr(0, slash), mode)) return false;
    }
    // EEXIST is success: the folder may have appeared since the stat, and for "a/b/" the recursion
    // on "a/b" has just made it.
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
    return true;
}

void setError(NSError* error, int err, const std::string& what) {
    if (error) *error = posixError(err, what);
}

}  // namespace

NSError posixError(int err, const std::string& what) {
    return NSError(std::string(NSPOSIXErrorDomain), err, what + ": " + std::strerror(err));
}

NSFileManager& NSFileManager::defaultManager() {
    static auto* m = new NSFileManager;  // never freed: worker threads may outlive exit
    return *m;
}

std::string NSFileManager::homeDirectory() {
    std::string home;
    {
        std::lock_guard lock(homeMutex());
        if (homeStorage().empty()) homeStorage() = defaultHome();
        home = homeStorage();
    }
    // Done after the lock is released, so disk work does not hold up other callers, and on each
    // call, so a folder deleted meanwhile comes back.
    mkdirs(home, 0700);
    return home;
}

// An empty path makes the next homeDirectory call choose the default again. Paths handed out
// earlier keep pointing at the old home.
void NSFileManager::setHomeDirectory(std::string path) {
    std::lock_guard lock(homeMutex());
    homeStorage() = std::move(path);
}

std::string NSFileManager::folder(const char* relative) {
    std::string p = homeDirectory() + "/" + relative;
    mkdirs(p, 0700);
    return p;
}

std::string NSFileManager::libraryDirectory() { return folder("Library"); }
std::string NSFileManager::documentsDirectory() { return folder("Documents"); }
std::string NSFileManager::cachesDirectory() { return folder("Library/Caches"); }
std::string NSFileManager::temporaryDirectory() { return folder("tmp"); }

// stat follows links, so a link with a missing target counts as absent. isDirectory is written
// only when the result is true.
bool NSFileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

bool NSFileManager::createDirectoryAtPath(const std::string& path, bool intermediates, NSError* error,
                                          unsigned mode) {
    if (intermediates) {
        if (mkdirs(path, mode)) return true;
        setError(error, errno ? errno : ENOTDIR, "create " + path);
        return false;
    }
    // Unlike the branch above, a folder that already exists is a failure here (EEXIST).
    if (mkdir(path.c_str(), mode) == 0) return true;
    setError(error, errno, "create " + path);
    return false;
}

bool NSFileManager::removeItemAtPath(const std::string& path, NSError* error) {
    struct stat st {};
    // lstat does not follow links, so a link to a folder is itself unlinked and the folder behind
    // it is left alone.
    if (lstat(path.c_str(), &st) != 0) {
        setError(error, errno, "remove " + path);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        // rmdir takes only an empty folder, so the children go first. The first failure stops the
        // work, and what was removed until then stays removed.
        for (auto& name : contentsOfDirectoryAtPath(path)) {
            if (!removeItemAtPath(path + "/" + name, error)) return false;
        }
        if (rmdir(path.c_str()) != 0) {
            setError(error, errno, "remove " + path);
            return false;
        }
        return true;
    }
    if (unlink(path.c_str()) != 0) {
        setError(error, errno, "remove " + path);
        return false;
    }
    return true;
}

// rename replaces an existing target file. It cannot cross file systems, and there is no fallback
// to copying.
bool NSFileManager::moveItemAtPath(const std::string& from, const std::string& to, NSError* error) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    setError(error, errno, "move " + from);
    return false;
}

bool NSFileManager::copyItemAtPath(const std::string& from, const std::string& to, NSError* error) {
    auto data = contentsAtPath(from);
    if (!data) {
        setError(error, errno ? errno : ENOENT, "copy " + from);
        return false;
    }
    // The copy gets the default mode 0600, not the mode of the source.
    return writeAtomically(to, *data, error);
}

std::optional<NSData> NSFileManager::contentsAtPath(const std::string& path) const {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Folders and devices are refused. An empty regular file yields empty data, which differs from
    // nullopt.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    NSData out;
    // The size is only a hint: the loop reads until end of file, so a file that grows meanwhile is
    // still read on.
    out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    close(fd);
    return out;
}

std::optional<std::string> NSFileManager::stringContentsAtPath(const std::string& path) const {
    auto d = contentsAtPath(path);
    if (!d) return std::nullopt;
    return std::string(d->begin(), d->end());
}

bool NSFileManager::writeAtomically(const std::string& path, const NSData& bytes, NSError* error, unsigned mode) {
    return writeAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error,
                           mode);
}

namespace {

// A temporary file in the same folder renamed over the target; with synchronize, the bytes and the rename
// are forced to disk first.
bool writeReplacing(const std::string& path, std::string_view bytes, NSError* error, unsigned mode, bool synchronize) {
    // The folder is needed only for the final sync: "x" gives ".", "/x" gives "/" and "/a/x" gives
    // "/a".
    auto slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
    // Staying in the target's folder keeps the rename on one file system, and the UUID with O_EXCL
    // keeps concurrent writers from sharing a temporary file.
    std::string tmp = path + ".tmp-" + NSUUID().UUIDString();
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        setError(error, errno, "write " + path);
        return false;
    }
    fchmod(fd, mode);  // whatever the umask says
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // write may take only part of the bytes, so p and left advance by what was accepted.
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, since close and unlink may change errno.
            int err = errno;
            close(fd);
            unlink(tmp.c_str());
            setError(error, err, "write " + path);
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if ((synchronize && fsync(fd) != 0) || close(fd) != 0) {
        int err = errno;
        unlink(tmp.c_str());
        setError(error, err, "write " + path);
        return false;
    }
    // The target is untouched until this point, so a failure before or at the rename leaves the
    // old content in place.
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        unlink(tmp.c_str());
        setError(error, err, "write " + path);
        return false;
    }
    if (!synchronize) return true;
    // The new name lives in the folder, so the folder is synced as well. A failure here is not
    // reported, because the new file already stands under its name.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

}  // namespace

bool NSFileManager::writeAtomically(const std::string& path, std::string_view bytes, NSError* error, unsigned mode) {
    return writeReplacing(path, bytes, error, mode, true);
}

bool NSFileManager::writeAtomicallyWithoutSync(const std::string& path, const NSData& bytes, NSError* error,
                                               unsigned mode) {
    return writeReplacing(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error,
                          mode, false);
}

// Returns bare names, hidden ones included, sorted by bytes because readdir promises no order. A
// folder that cannot be opened gives the same empty list as an empty one.
std::vector<std::string> NSFileManager::contentsOfDirectoryAtPath(const std::string& path) const {
    std::vector<std::string> out;
    DIR* d = opendir(path.c_str());
    if (!d) return out;
    while (auto* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") out.push_back(std::move(name));
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::uint64_t> NSFileManager::fileSizeAtPath(const std::string& path) const {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<NSDate> NSFileManager::modificationDateAtPath(const std::string& path) const {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return NSDate::dateWithTimeIntervalSince1970(static_cast<double>(st.st_mtim.tv_sec) +
                                                 static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
}

bool NSFileManager::setExcludedFromBackup(const std::string& path, bool excluded, NSError* error) {
    int rc;
    if (excluded) {
        // Flags of 0 create the attribute or replace it, so setting it twice succeeds.
        rc = setxattr(path.c_str(), kBackupAttribute, "1", 1, 0);
    } else {
        rc = removexattr(path.c_str(), kBackupAttribute);
        // No attribute to remove means the flag is already off, which is what was asked.
        if (rc != 0 && errno == ENODATA) rc = 0;
    }
    if (rc != 0) {
        setError(error, errno, "excluded-from-backup flag on " + path);
        return false;
    }
    return true;
}

// Presence is what counts: the value is not compared with "1". An error, such as a missing file,
// reads as false.
bool NSFileManager::isExcludedFromBackup(const std::string& path) const {
    char v[4];
    return getxattr(path.c_str(), kBackupAttribute, v, sizeof v) > 0;
}

std::optional<std::string> NSFileManager::canonicalPath(const std::string& path) {
    // A NUL would end the string early in the C calls, which would then resolve a shorter path
    // than the one given.
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    std::string abs = path;
    if (abs[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return std::nullopt;
        abs = std::string(cwd) + "/" + abs;
    }
    // One walk from the root: each component is opened beside the one before it, as the system resolves it
    // (links followed, ".." to the real parent), until one cannot be. What was reached is resolved as a whole;
    // the rest is appended by its text, ".." taking back a component.
    int at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return std::nullopt;
    // rest is where the textual part begins. It stays at the end of abs when each component opens,
    // and then nothing is appended below.
    std::size_t i = 0, rest = abs.size();
    while (i < abs.size()) {
        if (abs[i] == '/') {
            ++i;
            continue;
        }
        std::size_t end = std::min(abs.find('/', i), abs.size());
        // O_PATH yields a handle to walk on from without needing read permission on the component.
        int next = ::openat(at, abs.substr(i, end - i).c_str(), O_PATH | O_CLOEXEC);
        if (next < 0) {
            rest = i;
            break;
        }
        ::close(at);
        at = next;
        i = end;
    }
    ::close(at);
    // With /data present and /data/new missing, "/data/new/../x" stops at rest 6; cut drops to 5
    // and "/data" is resolved. The loop below then appends "new", takes it back for ".." and ends
    // with "/data/x".
    std::size_t cut = rest;
    while (cut > 1 && abs[cut - 1] == '/') --cut;  // a file reached is no folder
    char* resolved = realpath(abs.substr(0, cut).c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out = resolved;
    std::free(resolved);
    for (i = rest; i < abs.size();) {
        std::size_t end = std::min(abs.find('/', i), abs.size());
        std::string_view component(abs.data() + i, end - i);
        i = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            // Keeps at least one character, so ".." from "/data" gives "/" and from "/" stays
            // there.
            out.resize(std::max<std::size_t>(out.find_last_of('/'), 1));
            continue;
        }
        if (out != "/") out += '/';
        out += component;
    }
    return out;
}

// Both sides are made canonical first, so links and ".." cannot distort the text comparison. If
// either cannot be resolved the answer is false.
bool NSFileManager::isPathInside(const std::string& path, const std::string& folder) {
    auto p = canonicalPath(path);
    auto f = canonicalPath(folder);
    if (!p || !f) return false;
    if (*p == *f) return true;
    // The closing slash stops "/a/bc" from counting as inside "/a/b"; the root already ends in
    // one.
    std::string prefix = *f == "/" ? *f : *f + "/";
    return p->compare(0, prefix.size(), prefix) == 0;
}

bool NSFileManager::isSafeFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Leading slashes of name are dropped, so "/a" and "/b" give "/a/b"; with an empty folder name is
// returned unchanged. ".." is not resolved here.
std::string NSFileManager::joinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty()) return std::string(name);
    if (out.back() != '/') out += '/';
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    out += name;
    return out;
}
