#pragma once
// A named stopwatch for tracing how long work takes: one system-log line at start, one per lap, one at stop,
// each beginning with the name. Time is the platform's absolute time (the installed Clock's wall time), so a
// change of the system time shows in the spans. A watch is used by the thread that created it.
#include <cstdint>
#include <string>

class Timewatch {
public:
    enum class State { Started, Iddle };

    explicit Timewatch(std::string name = {}, State state = State::Started);
    ~Timewatch();
    Timewatch(const Timewatch&) = delete;
    Timewatch& operator=(const Timewatch&) = delete;

    double startDate() const { return startDate_; }
    void setStartDate(double value) { startDate_ = value; }
    double stopDate() const { return stopDate_; }
    void setStopDate(double value) { stopDate_ = value; }
    const std::string& name() const { return name_; }
    void setName(std::string value) { name_ = std::move(value); }
    std::int64_t index() const { return index_; }
    void setIndex(std::int64_t value) { index_ = value; }
    State state() const { return state_; }
    void setState(State value) { state_ = value; }

    // Idle -> started, with the line "<name>: started measurement"; ignored while running.
    void start();
    // Started -> idle, with the line "<name>: taken <span> seconds"; ignored while idle.
    void stop();
    // A lap while running: "<name> '<index>': taken <span> seconds", then the index goes up by one.
    void track();

private:
    double startDate_ = 0;
    double stopDate_ = 0;
    std::string name_;
    std::int64_t index_ = 0;
    State state_ = State::Iddle;
};
