#pragma once
// UINib: interface files are code here. A registry maps a nib name to a factory that makes its top-level
// objects (views, cells); nibWithNibName finds the registered factory and instantiate runs it. Registering is
// thread-safe; instantiating happens on the main thread.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSObject.h"

class NSBundle;
class UIView;

class UINib : public NSObject {
public:
    using Factory = std::function<std::vector<std::shared_ptr<UIView>>()>;

    // Adds (or replaces) the nib of that name.
    static void registerNib(std::string name, Factory factory);
    // Forgets a nib (tests).
    static void unregisterNib(std::string_view name);
    static bool hasNib(std::string_view name);

    // The nib of that name. A name nothing was registered for is a fault of the shipped resources:
    // NSInvalidArgumentException. The bundle is accepted for the platform's form: every nib is in the main
    // bundle.
    static std::shared_ptr<UINib> nibWithNibName(std::string_view name, const std::shared_ptr<NSBundle>& bundle = nullptr);

    const std::string& name() const { return name_; }
    // A fresh set of the nib's top-level objects.
    std::vector<std::shared_ptr<UIView>> instantiate() const;

    UINib(std::string name, Factory factory) : name_(std::move(name)), factory_(std::move(factory)) {}

private:
    std::string name_;
    Factory factory_;
};
