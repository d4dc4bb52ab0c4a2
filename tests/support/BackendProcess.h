#pragma once
// Runs zendarox-backend as a child process on a free loopback port and stops it. Knows nothing of GoogleTest,
// so that benchmarks can use it too.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace zdtest {

struct BackendOptions {
    std::string binary;    // the zendarox-backend executable
    std::string certsDir;  // ca.crt, server.crt, server.key
    std::string dataDir;   // the server's data folder (created when missing)
    bool testMode = false;
    bool quiet = false;  // no request log lines
    std::vector<std::string> extraArguments;
};

class BackendProcess {
public:
    explicit BackendProcess(BackendOptions options);
    BackendProcess(const BackendProcess&) = delete;
    BackendProcess& operator=(const BackendProcess&) = delete;
    ~BackendProcess();

    // Starts the server and waits for the lines that give its ports, however long its start takes. Throws
    // std::runtime_error when it ends without them. The server is stopped when the thread that started it
    // ends (so that it never outlives a crashed test): start it from a thread that lives long enough.
    void start();
    // Asks the server to stop (SIGTERM), waits for it, kills it when it hangs: when it (with the processes it
    // started) has used no processor time for timeoutSeconds, or timeoutSeconds of it since it was asked. One
    // still at work on its way out is waited for however slow the machine is: a sanitizer's leak check at
    // exit takes long on a loaded one. Answers its exit status as waitpid gives it, or -1 when it was not
    // running.
    int stop(double timeoutSeconds = 15);

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    int mediaPort() const { return mediaPort_; }
    const BackendOptions& options() const { return options_; }
    // Those of the next start.
    BackendOptions& options() { return options_; }
    // Peak resident memory of the running server in KiB (VmHWM), 0 when unknown.
    long peakMemoryKiB() const { return statusKiB("VmHWM:"); }
    // Its resident memory now in KiB (VmRSS), 0 when unknown.
    long residentMemoryKiB() const { return statusKiB("VmRSS:"); }
    // The processor time, in seconds, the running server has used so far (in ticks of the system's clock).
    double processorSeconds() const;

private:
    long statusKiB(const std::string& field) const;

    BackendOptions options_;
    pid_t pid_ = -1;
    int port_ = 0;
    int mediaPort_ = 0;
};

// A new empty folder under base (mkdtemp).
std::string makeTemporaryFolder(const std::string& base, const std::string& prefix);

// A quiet server on a new data folder under $TMPDIR (or /tmp) named after prefix, started at once; stopped and
// its folder removed when it goes. For benchmarks, which have no test sandbox.
class ScratchBackend {
public:
    ScratchBackend(const std::string& binary, const std::string& certsDir, const std::string& prefix);
    ScratchBackend(const ScratchBackend&) = delete;
    ScratchBackend& operator=(const ScratchBackend&) = delete;
    ~ScratchBackend();

    BackendProcess& process() { return *process_; }
    int port() const { return process_->port(); }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port()); }

private:
    std::string dataDir_;
    std::unique_ptr<BackendProcess> process_;
};

}  // namespace zdtest
