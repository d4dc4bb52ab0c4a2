#include "Application.h"

#include <cstdlib>
#include <iostream>

#include "app/AppDelegate.h"
#include "app/CommandConsole.h"
#include "audio/AudioHardware.h"
#include "dispatch/DispatchQueue.h"
#include "dispatch/WorkerThreads.h"
#include "display/DesktopWindow.h"
#include "foundation/Log.h"
#include "foundation/NSFileManager.h"
#include "foundation/ThreadLocale.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIApplication.h"

int zendaroxMain(int argc, char** argv) {
    // Before any other thread starts: the window's start below may switch the process's locale for a moment.
    keepCLocaleOnThisThread();
    // The font system loads while the launch runs; the card list's rows and the bars use these faces.
    UIFont::prepareInBackground({lightBrandedFontOfSize(18), lightBrandedFontOfSize(12), UIFont::systemFontOfSize(17),
                                 UIFont::boldSystemFontOfSize(17)});
    // The window (on a desktop display) opens while the launch runs; without a display the console draws the
    // screen into PNG files, and so it does when the window turns out not to open.
    auto choosing = std::make_shared<FrontEndChoosing>(beginChoosingFrontEnd());
    const char* screen = std::getenv("ZENDAROX_SCREEN");
    const std::string screenPath =
        screen && *screen ? screen : NSFileManager::defaultManager().homeDirectory() + "/screen.png";
    const bool windowPending = choosing->windowPending();
    if (!windowPending) {
        std::string note = choosing->finish().note;
        if (!note.empty()) std::cout << note << std::endl;
    }
    // With the window the console draws nothing by itself; its commands work all the same.
    auto console = std::make_shared<CommandConsole>(windowPending ? std::string() : screenPath);
    // The stripe reader's input: a real microphone when one is there, else the simulated one; looked for
    // when the reader first listens, not before the first screen.
    AudioHardware::chooseInputWhenFirstNeeded();

    struct Shown {
        std::unique_ptr<DesktopWindow> window;
        bool windowFailed = false;  // forced but could not open: the application ends with status 1
    };
    auto shown = std::make_shared<Shown>();
    // The launch is delivered through the main run loop: the front end is settled and the console starts once it
    // has been handled.
    DispatchQueue::main()->async([console, screenPath, choosing, shown] {
        DispatchQueue::main()->async([console, screenPath, choosing, shown] {
            if (choosing->windowPending()) {
                FrontEndChoice choice = choosing->finish();
                shown->window = std::move(choice.window);
                if (!shown->window && choice.frontEnd == FrontEnd::Window) {
                    std::cerr << choice.note << std::endl;
                    shown->windowFailed = true;
                    UIApplication::sharedApplication()->terminate();
                    return;
                }
                if (!choice.note.empty()) std::cout << choice.note << std::endl;
                if (!shown->window) console->setScreenPath(screenPath);
            }
            if (shown->window) {
                std::cout << "The application is shown in its window; commands work here too\n";
            } else {
                console->refresh();
                std::cout << "The screen is drawn into " << screenPath << "\n";
            }
            std::cout << "Commands: " << CommandConsole::commandList() << std::endl;
            console->startReading(std::cin);
        });
    });

    // Runs until the application is terminated (quit, closing the window, SIGINT or SIGTERM).
    int status = UIApplicationMain<AppDelegate>(argc, argv);
    // A window still opening when the application ended (terminated during the launch) closes here, not at
    // the process's exit.
    if (choosing->windowPending()) shown->window = choosing->finish().window;
    shown->window.reset();
    // What still runs on the queues (a load, a save, a picture's decoding) ends before the exit handlers run
    // under it.
    WorkerThreads::endWork();
    ZDLogInfo("Stopped");
    Log::flush();
    return shown->windowFailed ? 1 : status;
}
