/*
 * Keeps the one first responder, passes touches up the chain, and finds and runs named actions,
 * also for UITargetAction. The focus is process-wide state in two statics, a weak pointer and a
 * plain address, set and cleared together. Taking the focus first makes the current holder resign,
 * and guards around such nested changes delay the keyboard's update until the outermost ends. An
 * action without a target climbs the chain from the first responder, or from the sender if there
 * is none.
 */
#include "uikit/UIResponder.h"

#include "uikit/UIKeyboard.h"
#include "uikit/UITargetAction.h"

namespace {
// Weak, so having the focus keeps no responder alive.
std::weak_ptr<UIResponder>& firstResponderSlot() {
    static auto& slot = *new std::weak_ptr<UIResponder>;  // never freed: other threads may use it during exit
    return slot;
}
// Only compared, never dereferenced. In a responder's destructor the weak pointer has already
// expired, and this address alone tells that it had the focus.
const UIResponder*& firstResponderIdentity() {
    static const UIResponder* id = nullptr;
    return id;
}

// Focus changes nest (a field that takes the focus makes the previous one resign); the keyboard follows
// once the outermost change is done.
int& focusChangeDepth() {
    static int depth = 0;
    return depth;
}
}  // namespace

UIResponder::FocusChangeGuard::FocusChangeGuard() { ++focusChangeDepth(); }
UIResponder::FocusChangeGuard::~FocusChangeGuard() {
    // When one field takes the focus from another the depth goes 1, 2, 1, 0, so the keyboard
    // updates once. A refused change also ends here.
    if (--focusChangeDepth() == 0) UIKeyboard::shared().update();
}

UIResponder::~UIResponder() {
    // No callback is made, since a virtual call from a destructor no longer reaches the subclass.
    if (firstResponderIdentity() == this) {
        firstResponderIdentity() = nullptr;
        firstResponderSlot().reset();
    }
}

std::shared_ptr<UIResponder> UIResponder::currentFirstResponder() {
    auto r = firstResponderSlot().lock();
    if (!r) firstResponderIdentity() = nullptr;
    return r;
}

// The address alone would not do: a new responder could be created where a dead one had been.
bool UIResponder::isFirstResponder() const { return firstResponderIdentity() == this && !firstResponderSlot().expired(); }

bool UIResponder::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder() || !canTakeFocusNow()) return false;
    // The slot needs shared ownership; a responder without it cannot take the focus.
    auto self = std::dynamic_pointer_cast<UIResponder>(weak_from_this().lock());
    if (!self) return false;
    FocusChangeGuard change;
    if (auto current = currentFirstResponder()) {
        // Asked twice because an override of resignFirstResponder may still refuse after the first
        // answer was yes.
        if (!current->canResignFirstResponder() || !current->resignFirstResponder()) return false;
        if (currentFirstResponder()) return false;  // someone else took the focus meanwhile
    }
    // Both are set before the callback, so isFirstResponder() is already true inside it.
    firstResponderSlot() = self;
    firstResponderIdentity() = this;
    firstResponderDidChange(true);
    return true;
}

bool UIResponder::resignFirstResponder() {
    // Having no focus to give up counts as success. canResignFirstResponder is not consulted here;
    // becomeFirstResponder asks it beforehand.
    if (!isFirstResponder()) return true;
    FocusChangeGuard change;
    firstResponderSlot().reset();
    firstResponderIdentity() = nullptr;
    firstResponderDidChange(false);
    return true;
}

// A touch that meets no next responder is dropped; the other three phases work alike.
void UIResponder::touchesBegan(const UITouchSet& touches, UIEvent* event) {
    if (auto next = nextResponder()) next->touchesBegan(touches, event);
}
void UIResponder::touchesMoved(const UITouchSet& touches, UIEvent* event) {
    if (auto next = nextResponder()) next->touchesMoved(touches, event);
}
void UIResponder::touchesEnded(const UITouchSet& touches, UIEvent* event) {
    if (auto next = nextResponder()) next->touchesEnded(touches, event);
}
void UIResponder::touchesCancelled(const UITouchSet& touches, UIEvent* event) {
    if (auto next = nextResponder()) next->touchesCancelled(touches, event);
}

void UIResponder::registerAction(std::string name, ActionHandler handler) {
    // An empty handler is ignored, and a later one replaces the earlier of the same name.
    if (handler) actions_[std::move(name)] = std::move(handler);
}

void UIResponder::unregisterAction(std::string_view name) {
    if (auto it = actions_.find(name); it != actions_.end()) actions_.erase(it);
}

bool UIResponder::canPerformAction(std::string_view name, const std::shared_ptr<NSObject>&) const {
    return actions_.find(name) != actions_.end();
}

bool UIResponder::performAction(std::string_view name, const std::shared_ptr<NSObject>& sender) {
    auto it = actions_.find(name);
    if (it == actions_.end()) return false;
    auto handler = it->second;  // the handler may unregister itself
    handler(sender);
    return true;
}

std::shared_ptr<UIResponder> UIResponder::targetForAction(std::string_view name,
                                                          const std::shared_ptr<NSObject>& sender) {
    auto r = std::dynamic_pointer_cast<UIResponder>(weak_from_this().lock());
    // The bound ends the search with null if nextResponder links form a loop.
    for (int guard = 0; r && guard < 10000; ++guard) {
        if (r->canPerformAction(name, sender)) return r;
        r = r->nextResponder();
    }
    return nullptr;
}

// UITargetAction's named and block forms, which need the responder chain.

UITargetAction UITargetAction::named(const std::shared_ptr<UIResponder>& target, std::string name) {
    UITargetAction a;
    a.kind_ = Kind::Named;
    a.name_ = std::move(name);
    if (target) {
        // The cast gives the address of the whole object, so one target has one identity whichever
        // base pointer it came through.
        a.targetId_ = dynamic_cast<const void*>(target.get());
        a.life_ = target;
        a.namedTarget_ = target;
    }
    return a;
}

UITargetAction UITargetAction::block(Invoker block) {
    UITargetAction a;
    a.kind_ = Kind::Block;
    a.invoke_ = std::move(block);
    return a;
}

bool UITargetAction::isAlive() const {
    if (kind_ == Kind::Block) return true;
    // A block or a chain action depends on no single object's life, so neither expires.
    if (kind_ == Kind::Named && !targetId_) return true;
    return !life_.expired();
}

bool UITargetAction::send(NSObject& sender, UIEvent* event) const {
    switch (kind_) {
        case Kind::Block:
            if (invoke_) invoke_(sender, event);
            return true;
        case Kind::Member:
            if (life_.expired()) return false;
            invoke_(sender, event);
            return true;
        case Kind::Named: {
            auto senderShared = sender.weak_from_this().lock();
            std::shared_ptr<UIResponder> target;
            if (targetId_) {
                target = namedTarget_.lock();
                if (!target) return false;
                return target->performAction(name_, senderShared);
            }
            // No target: from the first responder, else from the sender, along the chain.
            auto start = UIResponder::currentFirstResponder();
            // The sender is tried only when nothing has the focus, not when the first responder's
            // chain lacks the action.
            if (!start) start = std::dynamic_pointer_cast<UIResponder>(senderShared);
            if (start) target = start->targetForAction(name_, senderShared);
            return target && target->performAction(name_, senderShared);
        }
    }
    return false;
}
