#pragma once
// UIPasteboard: the general pasteboard, holding one text (or none).
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/NSObject.h"

class UIPasteboard : public NSObject {
public:
    static std::shared_ptr<UIPasteboard> generalPasteboard();

    std::optional<std::string> string() const;
    void setString(std::optional<std::string> text);

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};
