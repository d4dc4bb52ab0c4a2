#pragma once
// UITargetAction: what controls, gesture recognisers and bar items call when they fire. A target is held
// weakly and called through a member function that takes nothing, the sender, or the sender and the event
// (the sender as a reference, pointer or shared pointer of any class it is); a gone target is skipped. A
// named action stands in for a selector: the target's registered action of that name, or, without a
// target, the first responder in the chain that performs it. A block is called as it is.
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "foundation/NSObject.h"

class UIEvent;
class UIResponder;

namespace uikit_detail {
template <class S>
struct SenderAs;
template <class X>
struct SenderAs<std::shared_ptr<X>> {
    static std::shared_ptr<X> get(NSObject& s) { return std::dynamic_pointer_cast<X>(s.weak_from_this().lock()); }
};
template <class X>
struct SenderAs<const std::shared_ptr<X>&> : SenderAs<std::shared_ptr<X>> {};
template <class X>
struct SenderAs<X&> {
    static X& get(NSObject& s) { return dynamic_cast<X&>(s); }
};
template <class X>
struct SenderAs<X*> {
    static X* get(NSObject& s) { return dynamic_cast<X*>(&s); }
};
}  // namespace uikit_detail

class UITargetAction {
public:
    using Invoker = std::function<void(NSObject& sender, UIEvent* event)>;

    template <class T, class C>
    static UITargetAction make(const std::shared_ptr<T>& target, void (C::*action)()) {
        static_assert(std::is_base_of_v<C, T>, "the action must be a member of the target's class");
        std::weak_ptr<T> weak = target;
        return UITargetAction(dynamic_cast<const void*>(target.get()), target, [weak, action](NSObject&, UIEvent*) {
            if (auto t = weak.lock()) (t.get()->*action)();
        });
    }
    template <class T, class C, class S>
    static UITargetAction make(const std::shared_ptr<T>& target, void (C::*action)(S)) {
        static_assert(std::is_base_of_v<C, T>, "the action must be a member of the target's class");
        std::weak_ptr<T> weak = target;
        return UITargetAction(dynamic_cast<const void*>(target.get()), target, [weak, action](NSObject& sender, UIEvent*) {
            if (auto t = weak.lock()) (t.get()->*action)(uikit_detail::SenderAs<S>::get(sender));
        });
    }
    template <class T, class C, class S>
    static UITargetAction make(const std::shared_ptr<T>& target, void (C::*action)(S, UIEvent*)) {
        static_assert(std::is_base_of_v<C, T>, "the action must be a member of the target's class");
        std::weak_ptr<T> weak = target;
        return UITargetAction(dynamic_cast<const void*>(target.get()), target, [weak, action](NSObject& sender, UIEvent* event) {
            if (auto t = weak.lock()) (t.get()->*action)(uikit_detail::SenderAs<S>::get(sender), event);
        });
    }
    // A named action on a target (held weakly), or on the responder chain when the target is null.
    static UITargetAction named(const std::shared_ptr<UIResponder>& target, std::string name);
    static UITargetAction block(Invoker block);

    // Identity of the target: the address of the whole object (null for blocks and chain actions).
    const void* target() const { return targetId_; }
    const std::string& actionName() const { return name_; }
    bool isBlock() const { return kind_ == Kind::Block; }
    // False when the target is gone (a block never is).
    bool isAlive() const;

    // Calls the action; answers whether someone performed it.
    bool send(NSObject& sender, UIEvent* event) const;

private:
    enum class Kind { Member, Named, Block };
    UITargetAction(const void* id, std::weak_ptr<void> life, Invoker invoke)
        : kind_(Kind::Member), targetId_(id), life_(std::move(life)), invoke_(std::move(invoke)) {}
    UITargetAction() = default;

    Kind kind_ = Kind::Block;
    const void* targetId_ = nullptr;
    std::weak_ptr<void> life_;
    std::weak_ptr<UIResponder> namedTarget_;
    std::string name_;
    Invoker invoke_;
};
