#pragma once
// NSObject: the base of shared objects. Gives shared_from_this, identity, a description and a typed bag of
// associated values (a value stored with another type reads as absent).
#include <any>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class NSObject : public std::enable_shared_from_this<NSObject> {
public:
    NSObject() = default;
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;
    virtual ~NSObject();

    virtual std::string description() const;
    // Identity equality by default; value classes override.
    virtual bool isEqual(const NSObject& other) const { return this == &other; }

    template <class T>
    std::shared_ptr<T> sharedAs() { return std::dynamic_pointer_cast<T>(shared_from_this()); }

    // Associated values, stored under a key. A value read with another type than it was stored with is absent.
    template <class T>
    void setAssociated(std::string_view key, T value) {
        std::lock_guard lock(assocMutex_);
        assoc_[std::string(key)] = std::make_any<T>(std::move(value));
    }
    template <class T>
    std::optional<T> associated(std::string_view key) const {
        std::lock_guard lock(assocMutex_);
        auto it = assoc_.find(std::string(key));
        if (it == assoc_.end()) return std::nullopt;
        if (auto* p = std::any_cast<T>(&it->second)) return *p;
        return std::nullopt;
    }
    void removeAssociated(std::string_view key);
    bool hasAssociated(std::string_view key) const;

private:
    mutable std::mutex assocMutex_;
    std::unordered_map<std::string, std::any> assoc_;
};

// Identity of an object for filters and maps (null for none).
inline const void* objectIdentity(const std::shared_ptr<NSObject>& o) { return o.get(); }
