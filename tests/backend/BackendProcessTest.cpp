// How the tests stop a back end: one still at work on its way out is waited for, however slow the machine
// is; one that hangs is killed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <string>

#include "support/BackendProcess.h"
#include "testing/TestSupport.h"

namespace zdtest {
namespace {

// A stand-in for the server: it says where it listens, as the server does, and does `onStop` when asked to
// stop.
std::string standIn(const std::string& onStop) {
    const std::string path = makeTempFolder("stand-in") + "/server";
    std::ofstream out(path);
    out << "#!/bin/sh\n"
        << "trap '" << onStop << "' TERM\n"
        << "echo 'media on 127.0.0.1:1'\n"
        << "echo 'listening on 127.0.0.1:2'\n"
        << "while :; do sleep 0.05; done\n";
    out.close();
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(BackendProcessTest, AServerStillAtWorkOnItsWayOutIsWaitedForAndOneThatHangsIsKilled) {
    struct Case {
        const char* what;
        const char* onStop;
        bool exits;
    } cases[] = {
        // Twenty steps of work, each two ticks of the stand-in's own processor time (read from its /proc
        // entry, so that a step is as long on any machine) and a pause of 0.1 s: about 2.5 s at work on an
        // idle machine, longer than the stop's allowance, with the processor time growing every 0.1 s or so
        // and 0.4 s of it in all, both far inside that allowance on a loaded machine too.
        {"at work for longer than the stop's allowance",
         "n=0; while [ $n -lt 20 ]; do read -r s < /proc/self/stat; set -- $s; t=$((${14} + ${15} + 2)); "
         "while [ $((${14} + ${15})) -lt $t ]; do read -r s < /proc/self/stat; set -- $s; done; sleep 0.1; "
         "n=$((n+1)); done; exit 0",
         true},
        {"hung", "exec sleep 1000", false},
    };
    for (const auto& c : cases) {
        BackendOptions options;
        options.binary = standIn(c.onStop);
        options.certsDir = makeTempFolder("certs");
        options.dataDir = makeTempFolder("data");
        BackendProcess process(options);
        process.start();
        const int status = process.stop(2);
        if (c.exits) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": wait status " << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.what << ": wait status " << status;
        }
    }
}

}  // namespace
}  // namespace zdtest
