#include "Spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace backend {

namespace {

// Memory dropped from the front is given back once it is this much and more than what stays.
constexpr std::size_t kCompactAfter = 64 * 1024;

// A file that no name leads to: it goes with its descriptor, also when the server ends abruptly.
int temporaryFile(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT)) return fd;
    // A file system without unnamed files: one with a name, removed at once.
    std::string path = folder + "/spool-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(path.c_str());
    return fd;
}

}  // namespace

std::size_t Spool::Budget::take(std::size_t wanted) {
    std::size_t used = used_.load(std::memory_order_relaxed);
    for (;;) {
        const std::size_t granted = used >= limit_ ? 0 : std::min(wanted, limit_ - used);
        if (granted == 0) return 0;
        if (used_.compare_exchange_weak(used, used + granted, std::memory_order_relaxed)) return granted;
    }
}

Spool::~Spool() {
    releaseMemory();
    if (file_ >= 0) ::close(file_);
}

bool Spool::append(std::string_view bytes) {
    if (bytes.empty()) return true;
    // Once bytes are in the file, what follows them goes there too.
    if (fileEnd_ == fileStart_) {
        const std::size_t granted = budget_.take(bytes.size());
        memory_.append(bytes.substr(0, granted));
        bytes.remove_prefix(granted);
    }
    return bytes.empty() || appendToFile(bytes);
}

bool Spool::appendToFile(std::string_view bytes) {
    if (file_ < 0) {
        file_ = temporaryFile(budget_.folder_);
        if (file_ < 0) return false;
    }
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(file_, bytes.data(), bytes.size(), static_cast<off_t>(fileEnd_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        fileEnd_ += static_cast<std::uint64_t>(n);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::size_t Spool::copy(std::uint64_t offset, char* out, std::size_t length) const {
    std::size_t copied = 0;
    const std::size_t inMemory = memory_.size() - memoryStart_;
    if (offset < inMemory) {
        copied = std::min<std::size_t>(length, inMemory - static_cast<std::size_t>(offset));
        std::memcpy(out, memory_.data() + memoryStart_ + offset, copied);
        offset += copied;
    }
    while (copied < length && offset - inMemory < fileEnd_ - fileStart_) {
        const std::uint64_t at = fileStart_ + (offset - inMemory);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, fileEnd_ - at));
        const ssize_t n = ::pread(file_, out + copied, want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        copied += static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return copied;
}

void Spool::drop(std::uint64_t length) {
    const std::size_t fromMemory = static_cast<std::size_t>(std::min<std::uint64_t>(length, memory_.size() - memoryStart_));
    memoryStart_ += fromMemory;
    length -= fromMemory;
    if (memoryStart_ == memory_.size()) {
        releaseMemory();
    } else if (memoryStart_ >= kCompactAfter && memoryStart_ > memory_.size() / 2) {
        memory_.erase(0, memoryStart_);
        budget_.give(memoryStart_);
        memoryStart_ = 0;
    }
    fileStart_ += std::min(length, fileEnd_ - fileStart_);
    if (fileStart_ == fileEnd_ && file_ >= 0) {
        // Emptied: the descriptor is given back too.
        ::close(file_);
        file_ = -1;
        fileStart_ = fileEnd_ = 0;
    }
}

void Spool::releaseMemory() {
    budget_.give(memory_.size());
    std::string().swap(memory_);
    memoryStart_ = 0;
}

}  // namespace backend
