#pragma once
// City: one city of the city list: its display name, its code (the value kept as the user's city) and a
// base address that nothing reads. Cities compare by identity only.
#include <mutex>
#include <string>

#include "foundation/NSObject.h"

class City : public NSObject {
public:
    City() = default;

    std::string name() const;
    void setName(std::string value);
    std::string baseUrl() const;
    void setBaseUrl(std::string value);
    std::string nick() const;
    void setNick(std::string value);

private:
    mutable std::mutex mutex_;
    std::string name_;
    std::string baseUrl_;
    std::string nick_;
};
