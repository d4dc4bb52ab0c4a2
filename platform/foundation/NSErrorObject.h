#pragma once
// An NSError as an object, so that an error can stand in a Value: under NSUnderlyingErrorKey of another
// error's user info, or in a notification's user info.
#include <memory>
#include <optional>
#include <string>

#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"

class NSErrorObject final : public NSObject {
public:
    explicit NSErrorObject(NSError error) : error_(std::move(error)) {}
    const NSError& error() const { return error_; }
    std::string description() const override { return error_.description(); }
    bool isEqual(const NSObject& other) const override {
        auto* o = dynamic_cast<const NSErrorObject*>(&other);
        return o && o->error_ == error_;
    }

private:
    NSError error_;
};

// The error as a Value (an object reference).
inline Value errorValue(NSError error) { return Value(std::make_shared<NSErrorObject>(std::move(error))); }
// The error a Value holds, or nothing when it holds something else.
inline std::optional<NSError> errorFromValue(const Value& value) {
    if (auto o = value.objectAs<NSErrorObject>()) return o->error();
    return std::nullopt;
}
