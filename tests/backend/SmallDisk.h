#pragma once
// A small file system of its own (tmpfs) on a new folder, for a server's data folder that fills up. The
// test's thread enters a mount namespace of its own first (with a user namespace of its own where it lacks
// the privilege), so that no other process sees the file system; the servers it starts from then on see it,
// and it goes when they and the test's process have ended.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "testing/TestSupport.h"

namespace zdtest {

class SmallDisk {
public:
    // bytes: its size; 0 makes none (the folder stays on the sandbox's disk).
    explicit SmallDisk(std::uint64_t bytes) : path_(makeTempFolder("disk")) {
        if (bytes == 0) {
            why_ = "none asked for";
            return;
        }
        if (!enterMountNamespace()) return;
        // Mounts made from now on stay in this namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why_ = std::string("cannot make the mounts private: ") + std::strerror(errno);
            return;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        made_ = true;
    }

    bool made() const { return made_; }
    // Why it could not be made.
    const std::string& why() const { return why_; }
    // The folder: on the small file system once made.
    const std::string& path() const { return path_; }

    std::uint64_t freeBytes() const {
        struct statvfs disk {};
        return ::statvfs(path_.c_str(), &disk) == 0 ? static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize : 0;
    }

    // Takes all the room that is left with a file of its own, to the last byte.
    void fill() {
        const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        static const std::string zeros(1024 * 1024, '\0');
        for (std::size_t piece = zeros.size(); fd >= 0 && piece > 0; piece /= 2)
            while (::write(fd, zeros.data(), piece) == static_cast<ssize_t>(piece)) {
            }
        if (fd >= 0) ::close(fd);
    }

    // Takes room with a file of its own until about `bytes` are left free (to a page).
    void leaveFree(std::uint64_t bytes) {
        const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        static const std::string zeros(1024 * 1024, '\0');
        for (std::uint64_t free = freeBytes(); fd >= 0 && free > bytes; free = freeBytes()) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(free - bytes, zeros.size()));
            if (::write(fd, zeros.data(), piece) <= 0) break;
        }
        if (fd >= 0) ::close(fd);
    }

private:
    bool enterMountNamespace() {
        if (::unshare(CLONE_NEWNS) == 0) return true;
        // Without the privilege: as root of a user namespace of its own, which needs a single-threaded process.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            why_ = std::string("cannot enter a mount namespace: ") + std::strerror(errno);
            return false;
        }
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        return true;
    }

    std::string path_;
    bool made_ = false;
    std::string why_;
};

}  // namespace zdtest
