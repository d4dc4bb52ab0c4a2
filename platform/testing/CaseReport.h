#pragma once
// The XML report (GoogleTest's --gtest_output=xml[:PATH]) of a run whose cases each ran in a process of their
// own. GoogleTest's writer in each case's process writes the report of its one case to the report's file, as
// the program set it up at its start; the runner takes each in after its case and at the end writes them all
// into that file, in GoogleTest's form, with its own verdict: a case whose report shows it passed but whose
// process then failed (a leak at its end, a process left running, a failure outside the case) gets a failure
// that says why, and one whose process wrote none (a crash, a time-out) an entry of its own.
#include <chrono>
#include <string>
#include <vector>

namespace zdtest {

class CaseReport {
public:
    // The report's file for GoogleTest's output flag as given (empty: none asked for), by GoogleTest's rules
    // (no path: test_detail.xml; a folder: the program's name in it, numbered when taken), for the program
    // named `program`. Empty, with `error` set, for a format other than XML.
    static std::string pathFor(const std::string& flag, const std::string& program, std::string& error);

    explicit CaseReport(std::string path) : path_(std::move(path)) {}

    // A round of a repeated run begins: the report holds the last round's cases, as GoogleTest's does.
    void startRound() { entries_.clear(); }
    // Before a case: no report of an earlier case is left in the file for this one's to be taken for.
    void clear() const;
    // Takes in the report that the case just run (`name` as Suite.Case) wrote, with the runner's verdict (P
    // passed, S skipped, F failed) and, for a failure, its reason; `started` and `seconds` are its process's.
    void add(const std::string& name, char verdict, const std::string& why,
             std::chrono::system_clock::time_point started, double seconds);
    // Writes the report of every case taken in; false (and a line on standard error) when it cannot.
    bool write() const;

private:
    struct Entry {
        std::string suite;
        std::string element;  // the case's <testcase> element, with the runner's failure in it
        char verdict;
        double seconds;
        std::chrono::system_clock::time_point started;
    };

    std::string path_;
    std::vector<Entry> entries_;
};

}  // namespace zdtest
