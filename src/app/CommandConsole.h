#pragma once
// CommandConsole: how a person or a script drives the running application from standard input. Without a
// display the screen is drawn into a PNG file after every command (and a moment later, once animations have
// ended); beside the desktop window it draws nothing by itself. Commands come one a line:
//   tap X Y                 a tap at that point of the screen (points)
//   drag X1 Y1 X2 Y2        a finger dragged from one point to the other (swipes pages, scrolls)
//   type TEXT               key presses into whatever has the focus
//   return | delete [N]     the return key; the delete key (backward) N times
//   delete-forward [N]      the forward delete key N times
//   left [N] | right [N]    the caret one character to the left or right, N times
//   home | end              the caret to the start or the end of its line
//   shot FILE.png           the screen into that file
//   background | foreground the application leaves the screen or comes back
//   open URL                another application opens the URL with this one
//   push OFFER              a special-offer notification for the offer identifier arrives
//   swipe TRACK-TEXT        a card with that track on its stripe is swiped through the reader in the headset
//                           jack (plugged in first when it is not)
//   swipe-file FILE.wav     the recording is played into the reader instead
//   hardware-card [NAME]    a hardware card comes into Bluetooth range (a valid identifier unless named)
//   quit                    the application terminates
// Commands run on the main thread; the end of the input only stops reading.
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class HWSimulatedCard;

class CommandConsole : public std::enable_shared_from_this<CommandConsole> {
public:
    // screenPath: where the screen is drawn after each command; empty draws nothing by itself.
    explicit CommandConsole(std::string screenPath);
    // Takes the hardware cards it brought into range out of it again.
    ~CommandConsole();

    // Runs one command line; answers "ok", "ok <detail>" or "error: <reason>". Main thread.
    std::string perform(std::string_view line);
    // Every command perform takes, with its arguments, as one line: "tap X Y | drag X1 Y1 X2 Y2 | ...".
    static std::string commandList();
    // Draws the screen into the file; false when nothing could be drawn or written. Main thread.
    static bool drawScreen(const std::string& path);
    // Draws into screenPath now and once more after a moment. Main thread.
    void refresh();
    // Where the screen is drawn from now on (the console chosen once the window turned out not to open).
    void setScreenPath(std::string screenPath);

    // Reads the stream on a thread of its own; each line runs on the main queue and its answer is written to
    // answers (standard output). A line longer than kMaximumLineBytes is read to its end without being kept, and
    // answered with an error. While kMaximumWaitingLines lines wait for the main thread, nothing more is read:
    // input written faster than the commands run stays with its writer. Both streams outlive the reading.
    void startReading(std::istream& input, std::ostream& answers = std::cout);
    static constexpr std::size_t kMaximumLineBytes = 64 * 1024;
    static constexpr std::size_t kMaximumWaitingLines = 16;

private:
    struct Command;
    static const std::vector<Command>& commands();
    std::string swipe(std::istringstream& in, bool fromFile);
    std::string addHardwareCard(const std::string& name);

    std::string screenPath_;
    // The cards brought into range stay there while the console lives.
    std::vector<std::shared_ptr<HWSimulatedCard>> hardwareCards_;
};
