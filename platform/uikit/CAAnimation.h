#pragma once
// CAAnimation and CABasicAnimation: animation records attached to a layer under a key. This platform
// draws no frames in between: a layer's model values are what is shown, and an animation is a record that
// stays on its layer for its duration times its repeat count on the clock (then it is removed, unless
// removedOnCompletion is off) and tells its completion. Each one added joins the open CATransactions.
#include <functional>
#include <memory>
#include <string>

#include "foundation/NSObject.h"
#include "foundation/Value.h"

class CAAnimation : public NSObject {
public:
    // 0 stands for the default of 0.25 seconds.
    double duration() const { return duration_; }
    void setDuration(double d) { duration_ = d; }
    double effectiveDuration() const { return duration_ > 0 ? duration_ : 0.25; }
    float repeatCount() const { return repeatCount_; }
    void setRepeatCount(float c) { repeatCount_ = c; }
    double beginTime() const { return beginTime_; }
    void setBeginTime(double t) { beginTime_ = t; }
    bool autoreverses() const { return autoreverses_; }
    void setAutoreverses(bool a) { autoreverses_ = a; }
    bool isRemovedOnCompletion() const { return removedOnCompletion_; }
    void setRemovedOnCompletion(bool r) { removedOnCompletion_ = r; }
    // Seconds from being added until the animation is over (infinite for endless repeats).
    double totalTime() const;

    // Called when the animation stops: finished is false when it was removed before its end.
    using Completion = std::function<void(bool finished)>;
    void setCompletion(Completion c) { completion_ = std::move(c); }
    const Completion& completion() const { return completion_; }

private:
    double duration_ = 0;
    float repeatCount_ = 0;
    double beginTime_ = 0;
    bool autoreverses_ = false;
    bool removedOnCompletion_ = true;
    Completion completion_;
};

class CAPropertyAnimation : public CAAnimation {
public:
    const std::string& keyPath() const { return keyPath_; }
    void setKeyPath(std::string k) { keyPath_ = std::move(k); }

private:
    std::string keyPath_;
};

class CABasicAnimation : public CAPropertyAnimation {
public:
    static std::shared_ptr<CABasicAnimation> animationWithKeyPath(std::string keyPath);

    const Value& fromValue() const { return from_; }
    void setFromValue(Value v) { from_ = std::move(v); }
    const Value& toValue() const { return to_; }
    void setToValue(Value v) { to_ = std::move(v); }
    const Value& byValue() const { return by_; }
    void setByValue(Value v) { by_ = std::move(v); }

private:
    Value from_, to_, by_;
};

// A transition of a layer's whole content (the cross-dissolve of a view transition).
class CATransition : public CAAnimation {
public:
    const std::string& type() const { return type_; }
    void setType(std::string t) { type_ = std::move(t); }

private:
    std::string type_ = "fade";
};
