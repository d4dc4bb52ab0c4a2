#pragma once
// ZDSquareCardReader: the stripe reader in the headset jack as the rest of the system sees it. It follows the
// audio route to know whether a reader is plugged in, decodes every swipe that arrives while one is, and
// announces both through notifications:
// - ZDSquareCardReaderDidChangeState (object: the card reader) when the plugged state changes, on the thread
//   that called start() or that delivered the route change;
// - ZDSquareCardReaderDidSwipeCard (object: the card reader) after each decoded swipe, on the audio thread,
//   with the characters under ZDSquareCardReaderNumberKey, the bits under ZDSquareCardReaderBitsKey (each
//   when there are any) and, when decoding failed, the error under ZDSquareCardReaderErrorKey. Observers
//   move to the main queue themselves (asynchronously: the audio thread must never wait for a thread that
//   may be stopping the reader).
// Swipes that are too short or too long, and swipes while unplugged, are not announced.
#include <atomic>
#include <memory>
#include <string_view>

#include "Square/ZDSquareSwipeDecoder.h"
#include "Square/ZDSquareSwipeReader.h"
#include "foundation/NSNotificationCenter.h"

inline constexpr std::string_view ZDSquareCardReaderDidSwipeCard = "ZDSquareCardReaderDidSwipeCard";
inline constexpr std::string_view ZDSquareCardReaderDidChangeState = "ZDSquareCardReaderDidChangeState";
inline constexpr std::string_view ZDSquareCardReaderNumberKey = "ZDSquareCardReaderNumberKey";
inline constexpr std::string_view ZDSquareCardReaderBitsKey = "ZDSquareCardReaderBitsKey";
inline constexpr std::string_view ZDSquareCardReaderErrorKey = "ZDSquareCardReaderErrorKey";

enum ZDSquareCardState : long {
    ZDSquareCardStateUnknown = 0,    // before the first look at the audio route
    ZDSquareCardStateUnplugged = 1,  // the route's first input is not a headset microphone, or there is none
    ZDSquareCardStatePlugged = 2,    // the route's first input is a headset microphone
};

class ZDSquareCardReader final : public NSObject, public ZDSquareSwipeReaderDelegate {
    struct Passkey {};

public:
    // The reader with its swipe reader (audio unit set up, not running) and its swipe decoder.
    static std::shared_ptr<ZDSquareCardReader> create();
    explicit ZDSquareCardReader(Passkey);
    // Stops the reader.
    ~ZDSquareCardReader() override;

    ZDSquareCardState state() const { return state_.load(); }
    const std::shared_ptr<ZDSquareSwipeReader>& swipeReader() const { return swipeReader_; }
    const std::shared_ptr<ZDSquareSwipeDecoder>& swipeDecoder() const { return swipeDecoder_; }

    // Follows route changes, checks the route (announcing the first state) and starts capture.
    void start();
    // Stops capture and route following; the state keeps its last value.
    void stop();

    void reloadStateWithNotification(bool notify);
    void audioRouteChangeNotification(const NSNotification& notification);

    // ZDSquareSwipeReaderDelegate
    void squareSwipeReader(ZDSquareSwipeReader& reader, const float* data, long length) override;
    void squareSwipeReader(ZDSquareSwipeReader& reader, const NSError& error) override;

private:
    std::atomic<ZDSquareCardState> state_{ZDSquareCardStateUnknown};
    std::shared_ptr<ZDSquareSwipeReader> swipeReader_;
    std::shared_ptr<ZDSquareSwipeDecoder> swipeDecoder_;
};
