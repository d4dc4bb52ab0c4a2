/*
 * Ties the swipe reader, the swipe decoder and the audio route together and turns their results
 * into notifications. Route changes update an atomic plugged state, and the audio thread checks
 * that state before it decodes a swipe. Each decoded swipe is posted with whatever was read, with
 * or without an error. Route changes and failed swipes also make the swipe reader learn its noise
 * level again.
 */
#include "Square/ZDSquareCardReader.h"

#include "audio/AVAudioSession.h"
#include "foundation/Log.h"
#include "foundation/NSErrorObject.h"

std::shared_ptr<ZDSquareCardReader> ZDSquareCardReader::create() {
    // The delegate is set after construction because a shared pointer to the reader does not exist
    // inside its constructor. The swipe reader keeps the delegate weakly, so the two do not own
    // each other.
    auto reader = std::make_shared<ZDSquareCardReader>(Passkey{});
    reader->swipeReader_->setDelegate(std::static_pointer_cast<ZDSquareSwipeReaderDelegate>(reader));
    return reader;
}

ZDSquareCardReader::ZDSquareCardReader(Passkey)
    : swipeReader_(std::make_shared<ZDSquareSwipeReader>()), swipeDecoder_(std::make_shared<ZDSquareSwipeDecoder>()) {}

ZDSquareCardReader::~ZDSquareCardReader() { stop(); }

// The order matters: route changes are followed before the first check, so one that happens in
// between is not missed, and capture starts last, so the state is already known when the first
// swipe arrives.
void ZDSquareCardReader::start() {
    auto& center = NSNotificationCenter::defaultCenter();
    // A second start must not follow route changes twice.
    center.removeObserver(static_cast<const void*>(this), AVAudioSessionRouteChangeNotification);
    center.addObserver(std::static_pointer_cast<ZDSquareCardReader>(shared_from_this()),
                       AVAudioSessionRouteChangeNotification, &ZDSquareCardReader::audioRouteChangeNotification);
    reloadStateWithNotification(true);
    swipeReader_->start();
}

void ZDSquareCardReader::stop() {
    swipeReader_->stop();
    NSNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this),
                                                         AVAudioSessionRouteChangeNotification);
}

void ZDSquareCardReader::reloadStateWithNotification(bool notify) {
    ZDSquareCardState state = ZDSquareCardStateUnplugged;
    auto route = AVAudioSession::sharedInstance()->currentRoute();
    if (route && !route->inputs().empty() && route->inputs().front()->portType() == AVAudioSessionPortHeadsetMic)
        state = ZDSquareCardStatePlugged;
    // The exchange stores the new state and returns the old one in a single step, so an unchanged
    // route is not announced again. The first check is announced because the state starts as
    // Unknown, which this method never sets.
    if (state_.exchange(state) == state) return;
    ZDLogInfo("Square reader state: {}", state == ZDSquareCardStatePlugged ? "Plugged" : "Unplugged");
    if (notify) NSNotificationCenter::defaultCenter().postNotificationName(ZDSquareCardReaderDidChangeState, shared_from_this());
}

void ZDSquareCardReader::audioRouteChangeNotification(const NSNotification&) {
    // Done even if the plugged state stays the same, since levels learnt on the old route need not
    // suit the new one.
    swipeReader_->setNeedMeasureNoiseLevel();
    reloadStateWithNotification(true);
}

void ZDSquareCardReader::squareSwipeReader(ZDSquareSwipeReader& reader, const NSError&) {
    // Too short or too long: learn the noise again, tell nobody.
    reader.setNeedMeasureNoiseLevel();
}

void ZDSquareCardReader::squareSwipeReader(ZDSquareSwipeReader& reader, const float* data, long length) {
    if (state_.load() != ZDSquareCardStatePlugged) return;

    // The swipe's samples already have the learnt rest level taken off.
    swipeDecoder_->setNoiseLevel(reader.noiseThreshold());
    swipeDecoder_->setZeroLevel(0);
    const Value result(swipeDecoder_->decodeWavData(data, length));

    std::string characters = result[ZDSquareSwipeDecoderDataKey].asString().value_or("");
    std::string bits = result[ZDSquareSwipeDecoderBitsKey].asString().value_or("");
    std::optional<NSError> error = errorFromValue(result[ZDSquareSwipeDecoderErrorKey]);

    // Characters and bits are added whether or not decoding succeeded, so observers must look for
    // the error key before they rely on them.
    ValueDictionary userInfo;
    if (!characters.empty()) userInfo[std::string(ZDSquareCardReaderNumberKey)] = Value(characters);
    if (!bits.empty()) userInfo[std::string(ZDSquareCardReaderBitsKey)] = Value(bits);
    // Stripe data stays out of the log: only its length is written.
    if (!error) {
        ZDLogInfo("Reader read number of {} characters", characters.size());
    } else {
        std::string underlying;
        if (auto it = error->userInfo.find(NSUnderlyingErrorKey); it != error->userInfo.end())
            if (auto u = errorFromValue(it->second)) underlying = u->localizedDescription();
        ZDLogInfo("Reader did fail '{}' / '{}' with number of {} characters", error->localizedDescription(), underlying,
                  characters.size());
        userInfo[std::string(ZDSquareCardReaderErrorKey)] = errorValue(*error);
        // A wrong threshold can itself spoil a read, so the next cycle outside a swipe measures
        // the levels again.
        reader.setNeedMeasureNoiseLevel();
    }
    NSNotificationCenter::defaultCenter().postNotificationName(ZDSquareCardReaderDidSwipeCard, shared_from_this(),
                                                               std::move(userInfo));
}
