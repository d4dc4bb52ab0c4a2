#include "Application.h"

#include <cstdlib>
#include <iostream>

#include "app/AppDelegate.h"
#include "app/CommandConsole.h"
#include "audio/AudioHardware.h"
#include "dispatch/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/NSFileManager.h"
#include "uikit/UIApplication.h"

int zendaroxMain(int argc, char** argv) {
    const char* screen = std::getenv("ZENDAROX_SCREEN");
    std::string screenPath = screen && *screen ? screen : NSFileManager::defaultManager().homeDirectory() + "/screen.png";
    auto console = std::make_shared<CommandConsole>(screenPath);
    // The stripe reader's input: a real microphone when one is there, else the simulated one.
    AudioHardware::chooseInput();

    // The launch is delivered through the main run loop: the console starts once it has been handled.
    DispatchQueue::main()->async([console, screenPath] {
        DispatchQueue::main()->async([console, screenPath] {
            console->refresh();
            std::cout << "The screen is drawn into " << screenPath << "\n"
                      << "Commands: tap X Y | drag X1 Y1 X2 Y2 | type TEXT | return | delete [N] | shot FILE.png"
                         " | background | foreground | open URL | push OFFER | swipe TRACK-TEXT"
                         " | swipe-file FILE.wav | hardware-card [NAME] | quit"
                      << std::endl;
            console->startReading(std::cin);
        });
    });

    // Runs until the application is terminated (quit, SIGINT or SIGTERM).
    int status = UIApplicationMain<AppDelegate>(argc, argv);
    ZDLogInfo("Stopped");
    Log::flush();
    return status;
}
