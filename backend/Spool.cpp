#include "Spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Support.h"

namespace backend {

namespace {

// Memory is held in blocks of up to this much, so that what is forgotten at the front goes back block by
// block and a large body never needs one large piece.
constexpr std::size_t kBlock = 64 * 1024;
// The file's room is given back once this much at its front is forgotten.
constexpr std::uint64_t kFreeAfter = 1024 * 1024;
constexpr std::uint64_t kFileBlock = 4096;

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

template <typename Count>
bool Spool::Budget::takeAll(std::atomic<Count>& used, Count limit, Count bytes) {
    Count now = used.load(std::memory_order_relaxed);
    for (;;) {
        if (now >= limit || bytes > limit - now) return false;
        if (used.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed)) return true;
    }
}

bool Spool::Budget::reserve(std::size_t bytes, bool anyway) {
    return takeAll(working_, anyway ? std::numeric_limits<std::size_t>::max() : limit_, bytes);
}

bool Spool::Budget::takeDisk(std::uint64_t bytes) {
    if (!takeAll(diskUsed_, diskLimit_.load(std::memory_order_relaxed), bytes)) return false;
    if (leavesFree(bytes)) return true;
    giveDisk(bytes);
    return false;
}

bool Spool::Budget::leavesFree(std::uint64_t bytes) {
    const std::uint64_t keep = keepFree_.load(std::memory_order_relaxed);
    if (keep == 0) return true;
    std::lock_guard lock(diskSeen_);
    const std::uint64_t used = diskUsed_.load(std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    if (!seen_ || now - seenAt_ >= std::chrono::seconds(1)) {
        if (const std::optional<std::uint64_t> free = freeDiskSpace(folder_)) {
            seenFree_ = *free;
            // What was just taken is not on the disk yet.
            seenUsed_ = used - bytes;
            seenAt_ = now;
            seen_ = true;
        }
    }
    // A disk whose free space cannot be read is not held against the spool.
    if (!seen_) return true;
    // What the spool gave back since is counted free only once it is seen so.
    const std::uint64_t takenSince = used > seenUsed_ ? used - seenUsed_ : 0;
    return seenFree_ >= keep && seenFree_ - keep >= takenSince;
}

Spool::~Spool() {
    for (const auto& block : blocks_) budget_.give(block.size());
    closeFile();
}

bool Spool::append(std::string_view bytes) {
    if (bytes.empty()) return true;
    // Once bytes are in the file, what follows them goes there too.
    if (!fileHeld()) {
        const std::size_t granted = budget_.take(bytes.size());
        appendToMemory(bytes.substr(0, granted));
        bytes.remove_prefix(granted);
        // A small request stays in memory whatever is left, so that one address's bodies filling the budget
        // keep no other address's small calls out when there is no disk for them: within what a head may hold
        // in memory anyway.
        if (!bytes.empty() && inMemory_ + bytes.size() <= alwaysInMemory_) {
            budget_.force(bytes.size());
            appendToMemory(bytes);
            return true;
        }
    }
    return bytes.empty() || appendToFile(bytes);
}

bool Spool::appendInMemory(std::string_view bytes) {
    if (fileHeld()) {
        // What the file holds goes before them: it comes back to memory first. Only a few bytes past a
        // request's end can be there when the next head is read.
        std::string held(static_cast<std::size_t>(fileEnd_ - fileStart_), '\0');
        if (copy(released_ + inMemory_, held.data(), held.size()) != held.size()) return false;
        closeFile();
        budget_.force(held.size());
        appendToMemory(held);
    }
    budget_.force(bytes.size());
    appendToMemory(bytes);
    return true;
}

// The bytes are counted in the budget already.
void Spool::appendToMemory(std::string_view bytes) {
    inMemory_ += bytes.size();
    while (!bytes.empty()) {
        if (blocks_.empty() || blocks_.back().size() >= kBlock) blocks_.emplace_back();
        std::string& block = blocks_.back();
        const std::size_t n = std::min(bytes.size(), kBlock - block.size());
        block.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
}

bool Spool::appendToFile(std::string_view bytes) {
    if (!budget_.takeDisk(bytes.size())) return false;
    if (file_ < 0) {
        file_ = temporaryFile(budget_.folder_);
        if (file_ < 0) {
            budget_.giveDisk(bytes.size());
            return false;
        }
    }
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(file_, bytes.data(), bytes.size(), static_cast<off_t>(fileEnd_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            budget_.giveDisk(bytes.size());
            return false;
        }
        fileEnd_ += static_cast<std::uint64_t>(n);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::size_t Spool::copy(std::uint64_t offset, char* out, std::size_t length) const {
    if (offset < released_) return 0;
    std::uint64_t at = offset - released_;
    std::size_t copied = 0;
    if (at < inMemory_) {
        // Every block but the last is whole (blocks fill up in turn and go whole from the front): the one that
        // holds the offset is found at once.
        const std::size_t from = frontDropped_ + static_cast<std::size_t>(at);
        std::size_t skip = from % kBlock;
        for (std::size_t block = from / kBlock; block < blocks_.size() && copied < length; ++block) {
            const std::size_t n = std::min(length - copied, blocks_[block].size() - skip);
            std::memcpy(out + copied, blocks_[block].data() + skip, n);
            copied += n;
            skip = 0;
        }
        at += copied;
    }
    while (copied < length && at - inMemory_ < fileEnd_ - fileStart_) {
        const std::uint64_t from = fileStart_ + (at - inMemory_);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, fileEnd_ - from));
        const ssize_t n = ::pread(file_, out + copied, want, static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        copied += static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
    }
    return copied;
}

void Spool::drop(std::uint64_t length) {
    if (length <= released_) {
        released_ -= length;
        return;
    }
    length -= released_;
    released_ = 0;
    dropHeld(length);
}

void Spool::release(std::uint64_t offset) {
    if (offset <= released_) return;
    const std::uint64_t held = size() - released_;
    const std::uint64_t length = std::min(offset - released_, held);
    dropHeld(length);
    released_ += length;
}

void Spool::dropHeld(std::uint64_t length) {
    while (length > 0 && !blocks_.empty()) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, blocks_.front().size() - frontDropped_));
        frontDropped_ += n;
        inMemory_ -= n;
        length -= n;
        if (frontDropped_ == blocks_.front().size()) {
            budget_.give(blocks_.front().size());
            blocks_.pop_front();
            frontDropped_ = 0;
        }
    }
    if (file_ < 0) return;
    fileStart_ += std::min(length, fileEnd_ - fileStart_);
    if (fileStart_ == fileEnd_) {
        // Emptied: the descriptor is given back too.
        closeFile();
    } else if (fileStart_ - fileFreed_ >= kFreeAfter) {
        // A body being read or a reply being taken: what is past needs no room on the disk any more.
        const std::uint64_t to = fileStart_ / kFileBlock * kFileBlock;
        if (::fallocate(file_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(fileFreed_),
                        static_cast<off_t>(to - fileFreed_)) == 0) {
            budget_.giveDisk(to - fileFreed_);
            fileFreed_ = to;
        }
    }
}

void Spool::closeFile() {
    if (file_ < 0) return;
    ::close(file_);
    budget_.giveDisk(fileEnd_ - fileFreed_);
    file_ = -1;
    fileStart_ = fileEnd_ = fileFreed_ = 0;
}

}  // namespace backend
