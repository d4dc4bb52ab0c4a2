#include "Application.h"

#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "uikit/UIApplication.h"

int zendaroxMain(int argc, char** argv) {
    auto& fm = NSFileManager::defaultManager();
    Log::Configuration config;
    config.fileFolder = fm.documentsDirectory();
    Log::configure(config);
    ZDLogInfo("Home directory: {}", fm.homeDirectory());
    ZDLogInfo("Bundle: {} ({})", NSBundle::mainBundle()->bundlePath(), NSBundle::mainBundle()->bundleIdentifier());

    // The platform's application loop runs until the application is terminated (SIGINT and SIGTERM do so).
    // The application delegate comes with the shell.
    int status = UIApplicationMain(argc, argv, nullptr);
    ZDLogInfo("Stopped");
    Log::flush();
    return status;
}
