// zendarox-backend --port N --data DIR --certs DIR [--media-port N] [--seed DIR] [--test-mode] [--quiet]
//                  [--connections-per-address N] [--workers N] [--workers-per-address N] [--held-memory-mib N]
//                  [--spool-disk-mib N] [--head-seconds S] [--body-seconds S] [--queue-seconds S]
//                  [--reply-seconds S] [--write-quota-count N] [--write-quota-kib N] [--write-quota-seconds S]
//                  [--write-floor-mib N] [--device-storage-mib N] [--user-storage-mib N]
//                  [--upload-grace-seconds S]
//
// The local back end for development and tests. Port 0 picks a free port. When it serves, standard output
// gets the two lines "media on 127.0.0.1:PORT" and "listening on 127.0.0.1:PORT" (in that order) and nothing
// else; the log goes to standard error. A port that another socket listens on ends it with status 1 and the
// reason on standard error. SIGTERM or SIGINT stops it.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Backend.h"
#include "Support.h"

#ifndef ZD_BACKEND_SEED_DIR
#define ZD_BACKEND_SEED_DIR "seed"
#endif

namespace {

int usage(const char* why) {
    std::fprintf(stderr,
                 "zendarox-backend: %s\n"
                 "usage: zendarox-backend --port N --data DIR --certs DIR [--media-port N] [--seed DIR] "
                 "[--test-mode] [--quiet] [--connections-per-address N] [--workers N] [--workers-per-address N] "
                 "[--held-memory-mib N] [--spool-disk-mib N] [--head-seconds S] [--body-seconds S] "
                 "[--queue-seconds S] [--reply-seconds S] [--write-quota-count N] [--write-quota-kib N] "
                 "[--write-quota-seconds S] [--write-floor-mib N] [--device-storage-mib N] [--user-storage-mib N] "
                 "[--upload-grace-seconds S]\n",
                 why);
    return 2;
}

bool parsePort(const std::string& text, int& port) {
    if (!backend::isDigits(text) || text.size() > 5) return false;
    port = std::stoi(text);
    return port <= 65535;
}

// A count from `least` to a million.
bool parseCount(const std::string& text, std::size_t least, std::size_t& count) {
    if (!backend::isDigits(text) || text.size() > 7) return false;
    count = std::stoul(text);
    return count >= least && count <= 1000000;
}

// A number of seconds from 0.1 to a day, or to `most`.
bool parseSeconds(const std::string& text, double& seconds, double most = 86400) {
    try {
        std::size_t used = 0;
        seconds = std::stod(text, &used);
        return used == text.size() && seconds >= 0.1 && seconds <= most;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    backend::Config config;
    config.seedDir = ZD_BACKEND_SEED_DIR;
    bool havePort = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--port") {
            if (!value(text) || !parsePort(text, config.port)) return usage("--port needs a port number");
            havePort = true;
        } else if (arg == "--media-port") {
            if (!value(text) || !parsePort(text, config.mediaPort)) return usage("--media-port needs a port number");
        } else if (arg == "--data") {
            if (!value(config.dataDir)) return usage("--data needs a folder");
        } else if (arg == "--certs") {
            if (!value(config.certsDir)) return usage("--certs needs a folder");
        } else if (arg == "--seed") {
            if (!value(config.seedDir)) return usage("--seed needs a folder");
        } else if (arg == "--test-mode") {
            config.testMode = true;
        } else if (arg == "--connections-per-address") {
            if (!value(text) || !parseCount(text, 1, config.limits.perAddress))
                return usage("--connections-per-address needs a number");
        } else if (arg == "--workers") {
            if (!value(text) || !parseCount(text, 1, config.limits.workers)) return usage("--workers needs a number");
        } else if (arg == "--workers-per-address") {
            if (!value(text) || !parseCount(text, 1, config.limits.workersPerAddress))
                return usage("--workers-per-address needs a number");
        } else if (arg == "--held-memory-mib") {
            std::size_t mebibytes = 0;
            if (!value(text) || !parseCount(text, 0, mebibytes)) return usage("--held-memory-mib needs a number");
            config.heldMemory = mebibytes * 1024 * 1024;
        } else if (arg == "--spool-disk-mib") {
            std::size_t mebibytes = 0;
            if (!value(text) || !parseCount(text, 0, mebibytes)) return usage("--spool-disk-mib needs a number");
            config.spoolDisk = static_cast<std::uint64_t>(mebibytes) * 1024 * 1024;
        } else if (arg == "--head-seconds") {
            if (!value(text) || !parseSeconds(text, config.limits.headSeconds))
                return usage("--head-seconds needs a number of seconds");
        } else if (arg == "--body-seconds") {
            if (!value(text) || !parseSeconds(text, config.limits.bodySeconds))
                return usage("--body-seconds needs a number of seconds");
        } else if (arg == "--queue-seconds") {
            if (!value(text) || !parseSeconds(text, config.limits.queueSeconds))
                return usage("--queue-seconds needs a number of seconds");
        } else if (arg == "--reply-seconds") {
            if (!value(text) || !parseSeconds(text, config.limits.replySeconds))
                return usage("--reply-seconds needs a number of seconds");
        } else if (arg == "--write-quota-count") {
            if (!value(text) || !parseCount(text, 1, config.anonymousWrites.writes))
                return usage("--write-quota-count needs a number");
        } else if (arg == "--write-quota-kib") {
            std::size_t kibibytes = 0;
            if (!value(text) || !parseCount(text, 1, kibibytes)) return usage("--write-quota-kib needs a number");
            config.anonymousWrites.bytes = static_cast<std::uint64_t>(kibibytes) * 1024;
        } else if (arg == "--write-quota-seconds") {
            if (!value(text) || !parseSeconds(text, config.anonymousWrites.seconds))
                return usage("--write-quota-seconds needs a number of seconds");
        } else if (arg == "--write-floor-mib") {
            std::size_t mebibytes = 0;
            if (!value(text) || !parseCount(text, 0, mebibytes)) return usage("--write-floor-mib needs a number");
            config.writeFloor = static_cast<std::uint64_t>(mebibytes) * 1024 * 1024;
        } else if (arg == "--device-storage-mib" || arg == "--user-storage-mib") {
            std::size_t mebibytes = 0;
            if (!value(text) || !parseCount(text, 1, mebibytes)) return usage((arg + " needs a number").c_str());
            (arg == "--device-storage-mib" ? config.storage.device : config.storage.user) =
                static_cast<std::uint64_t>(mebibytes) * 1024 * 1024;
        } else if (arg == "--upload-grace-seconds") {
            if (!value(text) || !parseSeconds(text, config.storage.graceSeconds, 30 * 86400.0))
                return usage("--upload-grace-seconds needs a number of seconds, at most 30 days");
        } else if (arg == "--quiet") {
            backend::setRequestLogging(false);
        } else {
            return usage(("unknown argument " + arg).c_str());
        }
    }
    if (!havePort || config.dataDir.empty() || config.certsDir.empty())
        return usage("--port, --data and --certs are required");

    // Every connection takes a descriptor: take all the system allows this process.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Large blocks (request bodies, replies) are mapped for themselves and so go back to the system as soon
    // as they are freed, rather than staying in the pools of the threads that freed them.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Writes to a closed pipe or socket must fail, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    // SIGTERM and SIGINT are taken by sigwait below; blocking them first keeps them off the server threads.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    backend::Backend server(config);
    try {
        server.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zendarox-backend: %s\n", e.what());
        server.stop();
        return 1;
    }
    std::printf("media on 127.0.0.1:%d\nlistening on 127.0.0.1:%d\n", server.mediaPort(), server.port());
    std::fflush(stdout);
    backend::logLine(backend::LogLevel::Info,
                     "serving https://127.0.0.1:" + std::to_string(server.port()) + "/apiZendarox" +
                         (config.testMode ? " in test mode" : ""));

    int signal = 0;
    sigwait(&stopSignals, &signal);
    backend::logLine(backend::LogLevel::Info, "stopping");
    server.stop();
    return 0;
}
