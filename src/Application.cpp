#include "Application.h"

#include <csignal>

#include "dispatch/DispatchQueue.h"
#include "dispatch/RunLoop.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }
}  // namespace

int zendaroxMain(int, char**) {
    auto& fm = NSFileManager::defaultManager();
    Log::Configuration config;
    config.fileFolder = fm.documentsDirectory();
    Log::configure(config);
    ZDLogInfo("Home directory: {}", fm.homeDirectory());
    ZDLogInfo("Bundle: {} ({})", NSBundle::mainBundle()->bundlePath(), NSBundle::mainBundle()->bundleIdentifier());

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Polls for a stop request from the signal handler; signal handlers may not touch the run loop.
    std::function<void()> poll;
    poll = [&poll] {
        if (gStop) {
            RunLoop::main().stop();
            return;
        }
        DispatchQueue::main()->after(0.2, poll);
    };
    DispatchQueue::main()->async(poll);
    RunLoop::main().run();
    ZDLogInfo("Stopped");
    Log::flush();
    return 0;
}
