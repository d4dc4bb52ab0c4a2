/*
 * Drives the running application by text commands: touches, keys, card swipes, system events and
 * pictures of the screen. A detached thread reads lines and hands each to the main queue, where
 * perform finds the first word in the command table, runs its handler and returns the answer to be
 * written out. A command that succeeds, quit excepted, also queues a redraw of the screen file. A
 * shared pointer must own the console before startReading is called, and both streams must outlive
 * the reading thread, which holds them by reference.
 */
#include "app/CommandConsole.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "Hardware/HWSimulatedCard.h"
#include "audio/AVAudioSession.h"
#include "audio/AudioHardware.h"
#include "audio/AudioSampleSource.h"
#include "audio/StripeSynthesizer.h"
#include "dispatch/DispatchQueue.h"
#include "foundation/NSBundle.h"
#include "graphics/UIImage.h"
#include "uikit/UIApplication.h"
#include "uikit/UIResponder.h"
#include "uikit/UITextInput.h"
#include "uikit/UITouchDispatcher.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIWindow.h"
#include "foundation/ThreadLocale.h"

namespace {

// Time for animations to end before the second picture.
constexpr double kSettleDelay = 0.5;

// The window a touch at that point reaches: the top-most shown one.
std::shared_ptr<UIWindow> topWindow() {
    auto windows = UIWindow::visibleWindowsByLevel();
    return windows.empty() ? nullptr : windows.back();
}

// Null both when nothing has the focus and when the focused responder does not take text, since
// the cast fails for the latter.
UIKeyInput* focusedInput() { return dynamic_cast<UIKeyInput*>(UIResponder::currentFirstResponder().get()); }

// Skips the blanks after the command word and takes everything up to the line's end, so a text or
// file name may contain spaces. Empty when nothing follows.
std::string rest(std::istringstream& in) {
    std::string text;
    std::getline(in >> std::ws, text);
    return text;
}

// The keys besides typing, by the commands that press them; those that repeat take a count.
struct Key {
    std::string_view command;
    bool repeats;
    // A plain function pointer is enough because the lambdas below capture nothing, and it lets
    // the table be constexpr.
    void (*press)(UIKeyInput&);
};
constexpr Key kKeys[] = {
    {"return", false, [](UIKeyInput& input) { input.returnKeyPressed(); }},
    {"delete", true, [](UIKeyInput& input) { input.deleteBackward(); }},
    {"delete-forward", true, [](UIKeyInput& input) { input.deleteForward(); }},
    {"left", true, [](UIKeyInput& input) { input.moveCaret(UITextCaretMove::Left); }},
    {"right", true, [](UIKeyInput& input) { input.moveCaret(UITextCaretMove::Right); }},
    {"home", false, [](UIKeyInput& input) { input.moveCaret(UITextCaretMove::LineStart); }},
    {"end", false, [](UIKeyInput& input) { input.moveCaret(UITextCaretMove::LineEnd); }},
};

// A stripe reader looks like a headset with a microphone: plugs one in unless it already is. True when it
// had to be plugged in.
bool plugReaderIn() {
    auto session = AVAudioSession::sharedInstance();
    const auto& inputs = session->currentRoute()->inputs();
    // A headset microphone that is already the first input is left alone, so a second swipe in a
    // row does not plug it in again.
    if (!inputs.empty() && inputs.front()->portType() == AVAudioSessionPortHeadsetMic) return false;
    session->simulateHeadsetPlugged(true);
    return true;
}

}  // namespace

CommandConsole::CommandConsole(std::string screenPath) : screenPath_(std::move(screenPath)) {
    // The first picture's bitmap is made while the application launches.
    if (!screenPath_.empty()) UIViewRenderer::prepareScreenImage();
}

// Simulated cards stay on the air between commands and leave it together with the console.
CommandConsole::~CommandConsole() {
    for (auto& card : hardwareCards_) card->takeOffAir();
}

// An empty argument, a source that cannot be made and a wrong sample rate are each answered before
// the headset or the audio input is touched, so those errors leave the reader as it was.
std::string CommandConsole::swipe(std::istringstream& in, bool fromFile) {
    std::string argument = rest(in);
    if (argument.empty()) return fromFile ? "error: swipe-file takes a sound file" : "error: swipe takes a track text";
    NSError error;
    std::shared_ptr<AudioSampleSource> source;
    if (fromFile) source = WAVFileSampleSource::open(argument, &error);
    else source = StripeSwipeSampleSource::create(argument, &error);
    if (!source) return "error: " + error.localizedDescription();
    // Nothing is resampled: with a reader at 44100 Hz, a recording at 48000 Hz is turned away.
    if (source->sampleRate() != AudioHardware::sampleRate())
        return "error: the recording runs at " + std::to_string(static_cast<long>(source->sampleRate())) +
               " Hz, the reader at " + std::to_string(static_cast<long>(AudioHardware::sampleRate())) + " Hz";
    // Plugged in before the swipe plays, so that a listening reader relearns its noise on the quiet lead-in.
    bool plugged = plugReaderIn();
    if (!AudioHardware::setInputSource(source)) return "error: the reader refused the recording";
    // The answer never repeats the track: it may be a card's number.
    return plugged ? "ok the reader was plugged in" : "ok";
}

std::string CommandConsole::addHardwareCard(const std::string& name) {
    HWSimulatedCard::Configuration configuration;
    if (!name.empty()) {
        configuration.name = name;
    } else {
        // Valid identifiers of the application's partner, one card after the other.
        std::string partner = NSBundle::mainBundle()->objectForInfoDictionaryKey("Partner Code").asString().value_or("");
        // A partner code that is absent or not two characters long is replaced, so the name is
        // built from a two-character code either way.
        if (partner.size() != 2) partner = "77";
        // The number grows with the cards already made, named ones included: the first card gives
        // 4567, padded to "004567", the next "004568". The min keeps the padding length from
        // wrapping below zero should the number ever pass six digits.
        std::string digits = std::to_string(4567 + hardwareCards_.size());
        digits.insert(0, 6 - std::min<std::size_t>(6, digits.size()), '0');
        configuration.name = HWSimulatedCard::identifierName(partner, "321", 2, digits);
    }
    auto card = HWSimulatedCard::create(configuration);
    card->putOnAir();
    // Kept so that the destructor can take the card off the air, and counted for the next default
    // name.
    hardwareCards_.push_back(card);
    return "ok " + *configuration.name;
}

// Writes to a neighbouring file and then renames it over the target. If no picture can be made or
// the write fails, the answer is false and an earlier picture at the path is left as it was.
bool CommandConsole::drawScreen(const std::string& path) {
    auto png = UIImagePNGRepresentation(UIViewRenderer::imageOfScreen());
    if (!png) return false;
    std::string partial = path + ".partial";
    {
        // The stream lives in its own block, so it is flushed and closed before the rename.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
        if (!out) return false;
    }
    // Whoever watches the file never sees half a picture.
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

// An empty path turns the automatic pictures off, since refresh returns at once; shot still works
// because it brings its own path.
void CommandConsole::setScreenPath(std::string screenPath) {
    screenPath_ = std::move(screenPath);
    if (!screenPath_.empty()) UIViewRenderer::prepareScreenImage();
}

// Draws now, and once more after the settling delay to catch the end of animations. The delayed
// block holds a weak pointer, so it does not keep the console alive, and it reads the path when it
// runs, not when it is queued.
void CommandConsole::refresh() {
    if (screenPath_.empty()) return;
    drawScreen(screenPath_);
    std::weak_ptr<CommandConsole> weak = weak_from_this();
    DispatchQueue::main()->after(kSettleDelay, [weak] {
        if (auto self = weak.lock()) drawScreen(self->screenPath_);
    });
}

// What each command does, in the order the command list names them. A handler answers "ok", "ok <detail>" or
// "error: <reason>"; the screen is drawn again after every command that did not fail, quit excepted.
struct CommandConsole::Command {
    std::string_view name;
    std::string_view arguments;  // as the command list shows them
    // The stream is already past the command word, so a handler reads its arguments straight away.
    std::function<std::string(CommandConsole&, std::istringstream&)> run;
    // Placed last with a default, so rows that redraw can leave it out; quit passes false.
    bool redraws = true;
};

// Built on the first call and then shared. Handlers receive the console as a parameter instead of
// capturing one, so the table does not depend on a particular console.
const std::vector<CommandConsole::Command>& CommandConsole::commands() {
    static const std::vector<Command> table = [] {
        std::vector<Command> all;
        // Makes the handler for tap or drag. The name is captured by value because the handler
        // outlives this call; the view refers to a string literal, which stays valid.
        auto pointer = [](std::string_view name) {
            return [name](CommandConsole&, std::istringstream& in) -> std::string {
                double x1, y1, x2 = 0, y2 = 0;
                in >> x1 >> y1;
                const bool drag = name == "drag";
                if (drag) in >> x2 >> y2;
                // A coordinate that is absent or not a number makes the stream fail: "drag 10 20
                // 30" is answered with "error: drag takes X1 Y1 X2 Y2".
                if (in.fail()) return "error: " + std::string(name) + " takes " + (drag ? "X1 Y1 X2 Y2" : "X Y");
                auto window = topWindow();
                if (!window) return "error: nothing is on the screen";
                // Pending layout is carried out first, so the touch meets the views at their
                // current places.
                window->layoutIfNeeded();
                if (drag) UITouchDispatcher::shared().drag(window, CGPointMake(x1, y1), CGPointMake(x2, y2));
                else UITouchDispatcher::shared().tap(window, CGPointMake(x1, y1));
                return "ok";
            };
        };
        all.push_back({"tap", "X Y", pointer("tap")});
        all.push_back({"drag", "X1 Y1 X2 Y2", pointer("drag")});
        all.push_back({"type", "TEXT", [](CommandConsole&, std::istringstream& in) -> std::string {
                           std::string text = rest(in);
                           // Tested before the loop as well, so that an empty text without a
                           // focused field is still an error.
                           if (!focusedInput()) return "error: nothing takes text";
                           // One key at a time: the focus may move while typing.
                           for (std::size_t i = 0; i < text.size();) {
                               // The lead byte tells how many bytes belong to one character: 0x41
                               // gives 1, 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives 4. If the text
                               // stops inside a character, substr takes what is left and the loop
                               // ends.
                               std::size_t n = 1;
                               auto lead = static_cast<unsigned char>(text[i]);
                               if (lead >= 0xF0) n = 4;
                               else if (lead >= 0xE0) n = 3;
                               else if (lead >= 0xC0) n = 2;
                               // Looked up anew for each character, since the previous one may
                               // have moved the focus. Characters typed before the focus was lost
                               // stay typed.
                               auto* input = focusedInput();
                               if (!input) return "error: the focus moved away";
                               input->insertText(std::string_view(text).substr(i, n));
                               i += n;
                           }
                           return "ok";
                       }});
        for (const Key& key : kKeys) {
            // Capturing by reference is valid after the loop because key refers to an element of
            // the static kKeys table.
            all.push_back({key.command, key.repeats ? "[N]" : "", [&key](CommandConsole&, std::istringstream& in) -> std::string {
                               int count = 1;
                               // A failed read may have changed count, so it is set back to 1:
                               // "delete" and "delete x" press once, "delete 3" three times. Zero
                               // or a negative number presses nothing and still answers ok.
                               if (key.repeats && !(in >> count)) count = 1;
                               for (int i = 0; i < count; ++i) {
                                   auto* input = focusedInput();
                                   if (!input) return "error: nothing takes text";
                                   key.press(*input);
                               }
                               return "ok";
                           }});
        }
        all.push_back({"shot", "FILE.png", [](CommandConsole&, std::istringstream& in) -> std::string {
                           std::string path = rest(in);
                           if (path.empty()) return "error: shot takes a file name";
                           // Draws at the moment the command runs, without the settling delay that
                           // refresh adds, so an animation may be caught halfway.
                           if (!drawScreen(path)) return "error: could not write " + path;
                           return "ok " + path;
                       }});
        all.push_back({"background", "", [](CommandConsole&, std::istringstream&) -> std::string {
                           UIApplication::sharedApplication()->sendToBackground();
                           return "ok";
                       }});
        all.push_back({"foreground", "", [](CommandConsole&, std::istringstream&) -> std::string {
                           UIApplication::sharedApplication()->bringToForeground();
                           return "ok";
                       }});
        all.push_back({"open", "URL", [](CommandConsole&, std::istringstream& in) -> std::string {
                           auto url = NSURL::URLWithString(rest(in));
                           if (!url) return "error: not a URL";
                           UIApplication::sharedApplication()->openURLFromSystem(*url);
                           return "ok";
                       }});
        all.push_back({"push", "OFFER", [](CommandConsole&, std::istringstream& in) -> std::string {
                           std::string offer = rest(in);
                           if (offer.empty()) return "error: push takes an offer identifier";
                           // The payload has the form that
                           // AppDelegate::handleSpecialOfferNotification describes: one offerHash
                           // entry with the identifier.
                           UIApplication::sharedApplication()->receiveRemoteNotification(
                               ValueDictionary{{"offerHash", Value(offer)}});
                           return "ok";
                       }});
        all.push_back({"swipe", "TRACK-TEXT",
                       [](CommandConsole& console, std::istringstream& in) { return console.swipe(in, false); }});
        all.push_back({"swipe-file", "FILE.wav",
                       [](CommandConsole& console, std::istringstream& in) { return console.swipe(in, true); }});
        all.push_back({"hardware-card", "[NAME]", [](CommandConsole& console, std::istringstream& in) {
                           return console.addHardwareCard(rest(in));
                       }});
        all.push_back({"quit", "",
                       [](CommandConsole&, std::istringstream&) -> std::string {
                           UIApplication::sharedApplication()->terminate();
                           return "ok";
                       },
                       false});
        return all;
    }();
    return table;
}

// Joins the table in its order, giving "tap X Y | drag X1 Y1 X2 Y2 | type TEXT" and so on; a
// command without arguments shows its name alone.
std::string CommandConsole::commandList() {
    std::string list;
    for (const auto& command : commands()) {
        if (!list.empty()) list += " | ";
        list += command.name;
        if (!command.arguments.empty()) (list += ' ') += command.arguments;
    }
    return list;
}

// The first word must match a command name exactly, including case. A blank line is answered with
// ok and causes no redraw.
std::string CommandConsole::perform(std::string_view line) {
    std::istringstream in{std::string(line)};
    std::string name;
    in >> name;
    if (name.empty()) return "ok";
    const auto& table = commands();
    auto command = std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == name; });
    if (command == table.end()) return "error: unknown command '" + name + "'";
    std::string answer = command->run(*this, in);
    // Searching backwards from position 0 tests the start of the answer alone, so "ok error.png"
    // does not count as a failure. Handlers must therefore begin failures with "error".
    if (!command->redraws || answer.rfind("error", 0) == 0) return answer;
    // Events go through the main run loop: draw once they have been handled.
    std::weak_ptr<CommandConsole> weak = weak_from_this();
    DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->refresh();
    });
    return answer;
}

namespace {

// The next line of the input without its end, kept up to the limit: past it the line is read on to its end
// and *tooLong set. False at the end of the input.
bool readLine(std::istream& input, std::string& line, bool* tooLong) {
    line.clear();
    *tooLong = false;
    // Reads the stream buffer directly, byte by byte, and sets the end-of-file state itself.
    std::streambuf* buffer = input.rdbuf();
    bool read = false;
    for (;;) {
        const int c = buffer ? buffer->sbumpc() : std::char_traits<char>::eof();
        if (c == std::char_traits<char>::eof()) {
            input.setstate(std::ios::eofbit);
            // A last line without a newline still counts: for the input "a" this call returns true
            // with "a" and the next one returns false.
            return read;
        }
        read = true;
        if (c == '\n') return true;
        // Bytes past the limit are consumed but not stored, so memory stays bounded and the next
        // call starts at the following line.
        if (line.size() < CommandConsole::kMaximumLineBytes) line.push_back(static_cast<char>(c));
        else *tooLong = true;
    }
}

}  // namespace

void CommandConsole::startReading(std::istream& input, std::ostream& answers) {
    // Throws std::bad_weak_ptr unless a shared pointer owns the console. The reading thread and
    // each queued line hold this reference, so the console lives at least until the input has
    // ended and those lines have run.
    auto self = shared_from_this();
    // The lines handed to the main queue and not yet run.
    struct Waiting {
        std::mutex mutex;
        std::condition_variable room;
        std::size_t lines = 0;
    };
    auto waiting = std::make_shared<Waiting>();
    // Blocked in a read, or waiting for room, until the input ends; nothing waits for it at exit.
    std::thread([self, &input, &answers, waiting] {
        keepCLocaleOnThisThread();
        std::string line;
        bool tooLong = false;
        for (;;) {
            {
                std::unique_lock lock(waiting->mutex);
                // Holds the reader back while the allowed number of lines is waiting, so fast
                // input cannot pile up on the main queue. The predicate is tested again after each
                // wake-up, so a spurious one does no harm.
                waiting->room.wait(lock, [&] { return waiting->lines < kMaximumWaitingLines; });
            }
            if (!readLine(input, line, &tooLong)) break;
            // An overlong line is emptied but still queued, so its error answer appears in turn
            // with the others.
            if (tooLong) line.clear();
            {
                std::lock_guard lock(waiting->mutex);
                // Counted before the line is queued; otherwise the main queue could finish first
                // and take the unsigned count below zero.
                ++waiting->lines;
            }
            // The line is captured by copy because the reader reuses its string at once. Answers
            // are written on the main queue, in the order the lines came in.
            DispatchQueue::main()->async([self, line, tooLong, waiting, &answers] {
                std::string answer = tooLong ? "error: a line takes at most " + std::to_string(kMaximumLineBytes) + " bytes"
                                             : self->perform(line);
                answers << answer << '\n' << std::flush;
                {
                    std::lock_guard lock(waiting->mutex);
                    // The place is given back after the answer is written, so a line counts as
                    // waiting until it is fully dealt with.
                    --waiting->lines;
                }
                // The reading thread is the sole waiter, so waking one is enough.
                waiting->room.notify_one();
            });
        }
    }).detach();
}
