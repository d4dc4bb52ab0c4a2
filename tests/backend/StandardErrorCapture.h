#pragma once
// Standard error captured while a test runs, to read the log of a server the test starts meanwhile.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "testing/TestSupport.h"

namespace zdtest {

// Standard error goes to a file while the object lives: the server started meanwhile inherits it, so that
// the test reads the server's log. What was captured is written to the real standard error at the end.
class StandardErrorCapture {
public:
    StandardErrorCapture() : path_(makeTempFolder("log") + "/stderr.log") {
        const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~StandardErrorCapture() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        const std::string captured = text();
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, captured.data(), captured.size());
    }
    std::string text() const {
        std::ifstream in(path_);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    std::string path_;
    int saved_ = -1;
};

}  // namespace zdtest
