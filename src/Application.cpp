#include "Application.h"

#include <cstdlib>
#include <iostream>

#include "app/AppDelegate.h"
#include "app/CommandConsole.h"
#include "audio/AudioHardware.h"
#include "dispatch/DispatchQueue.h"
#include "display/DesktopWindow.h"
#include "foundation/Log.h"
#include "foundation/NSFileManager.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIApplication.h"

int zendaroxMain(int argc, char** argv) {
    // The font system loads while the launch runs; the card list's rows and the bars use these faces.
    UIFont::prepareInBackground({lightBrandedFontOfSize(18), lightBrandedFontOfSize(12), UIFont::systemFontOfSize(17),
                                 UIFont::boldSystemFontOfSize(17)});
    // Chosen once, before the launch: the window on a desktop display, else the console drawing PNG files.
    FrontEndChoice frontEnd = chooseFrontEnd();
    if (frontEnd.frontEnd == FrontEnd::Window && !frontEnd.window) {
        std::cerr << frontEnd.note << std::endl;
        return 1;
    }
    const bool windowed = frontEnd.window != nullptr;
    std::string screenPath;
    if (!windowed) {
        const char* screen = std::getenv("ZENDAROX_SCREEN");
        screenPath = screen && *screen ? screen : NSFileManager::defaultManager().homeDirectory() + "/screen.png";
    }
    if (!frontEnd.note.empty()) std::cout << frontEnd.note << std::endl;
    // With the window the console draws nothing by itself; its commands work all the same.
    auto console = std::make_shared<CommandConsole>(screenPath);
    // The stripe reader's input: a real microphone when one is there, else the simulated one; looked for
    // when the reader first listens, not before the first screen.
    AudioHardware::chooseInputWhenFirstNeeded();

    // The launch is delivered through the main run loop: the console starts once it has been handled.
    DispatchQueue::main()->async([console, screenPath, windowed] {
        DispatchQueue::main()->async([console, screenPath, windowed] {
            if (windowed) {
                std::cout << "The application is shown in its window; commands work here too\n";
            } else {
                console->refresh();
                std::cout << "The screen is drawn into " << screenPath << "\n";
            }
            std::cout << "Commands: tap X Y | drag X1 Y1 X2 Y2 | type TEXT | return | delete [N] | shot FILE.png"
                         " | background | foreground | open URL | push OFFER | swipe TRACK-TEXT"
                         " | swipe-file FILE.wav | hardware-card [NAME] | quit"
                      << std::endl;
            console->startReading(std::cin);
        });
    });

    // Runs until the application is terminated (quit, closing the window, SIGINT or SIGTERM).
    int status = UIApplicationMain<AppDelegate>(argc, argv);
    frontEnd.window.reset();
    ZDLogInfo("Stopped");
    Log::flush();
    return status;
}
