/*
 * Keeps the order in which controllers receive life-cycle calls, so that a test can compare it
 * with a list of strings. Controllers built on the same log append to one sequence, so a parent's
 * and a child's calls stand in the order they happened. A test acts, then takes the events, which
 * empties the log for its next step.
 */
#pragma once
// What the controller tests share: a controller that writes its life-cycle calls into a log ("A.willAppear",
// "B.didMove(parent)"), and a log they share.
#include <memory>
#include <string>
#include <vector>

#include "uikit/UIView.h"
#include "uikit/UIViewController.h"

struct EventLog {
    std::vector<std::string> events;
    void add(std::string e) { events.push_back(std::move(e)); }
    // The events since the last take.
    std::vector<std::string> take() {
        auto out = std::move(events);
        // A moved-from vector is valid but its contents are unspecified; the clear is what
        // guarantees that the next take starts from nothing.
        events.clear();
        return out;
    }
};

class RecordingController : public UIViewController {
public:
    RecordingController(std::string name, std::shared_ptr<EventLog> log) : name_(std::move(name)), log_(std::move(log)) {
        // Reads the member, since the parameter has already been moved from.
        setTitle(name_);
    }
    const std::string& name() const { return name_; }
    int loads = 0;

    void viewDidLoad() override {
        ++loads;
        view()->setBackgroundColor(UIColor::whiteColor());
        log_->add(name_ + ".viewDidLoad");
    }
    // The animated flag is dropped here and in the three overrides below, so the log reads the
    // same for animated and plain transitions.
    void viewWillAppear(bool) override { log_->add(name_ + ".willAppear"); }
    void viewDidAppear(bool) override { log_->add(name_ + ".didAppear"); }
    void viewWillDisappear(bool) override { log_->add(name_ + ".willDisappear"); }
    void viewDidDisappear(bool) override { log_->add(name_ + ".didDisappear"); }
    void willMoveToParentViewController(const std::shared_ptr<UIViewController>& p) override {
        log_->add(name_ + ".willMove(" + (p ? "parent" : "nil") + ")");
    }
    void didMoveToParentViewController(const std::shared_ptr<UIViewController>& p) override {
        log_->add(name_ + ".didMove(" + (p ? "parent" : "nil") + ")");
    }

private:
    std::string name_;
    std::shared_ptr<EventLog> log_;
};

inline std::shared_ptr<RecordingController> recording(const std::string& name, const std::shared_ptr<EventLog>& log) {
    return std::make_shared<RecordingController>(name, log);
}

using Events = std::vector<std::string>;
