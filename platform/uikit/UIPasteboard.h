#pragma once
// UIPasteboard: the general pasteboard, holding one text (or none). A paste takes a text of at most
// kMaximumPastedBytes: the desktop's clipboard can hold any amount, and every text view lays out what it
// holds; a longer text is refused whole, with a log line.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/NSObject.h"

class UIPasteboard : public NSObject {
public:
    static constexpr std::size_t kMaximumPastedBytes = 256 * 1024;

    static std::shared_ptr<UIPasteboard> generalPasteboard();

    std::optional<std::string> string() const;
    void setString(std::optional<std::string> text);
    // Counts the texts set: whoever keeps another clipboard beside this one (the desktop's) sees what it has
    // not taken yet.
    std::uint64_t changeCount() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    std::uint64_t changes_ = 0;
};
