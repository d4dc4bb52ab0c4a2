#pragma once
// ZDSquareSwipeDecoder: one decoding run of MagneticReader over a swipe's samples, reported as a dictionary
// of the characters, the bits and the error.
#include <string_view>

#include "Square/ZDSquareSwipeReader.h"  // ZDSquareCardReaderErrorDomain
#include "foundation/Value.h"

inline constexpr std::string_view ZDSquareSwipeDecoderDataKey = "ZDSquareSwipeDecoderDataKey";
inline constexpr std::string_view ZDSquareSwipeDecoderBitsKey = "ZDSquareSwipeDecoderBitsKey";
inline constexpr std::string_view ZDSquareSwipeDecoderErrorKey = "ZDSquareSwipeDecoderErrorKey";

class ZDSquareSwipeDecoder final : public NSObject {
public:
    ZDSquareSwipeDecoder() = default;

    // Handed to the decoder, widened to double.
    float zeroLevel() const { return zeroLevel_; }
    void setZeroLevel(float zeroLevel) { zeroLevel_ = zeroLevel; }
    float noiseLevel() const { return noiseLevel_; }
    void setNoiseLevel(float noiseLevel) { noiseLevel_ = noiseLevel; }

    // The characters (when any) under ZDSquareSwipeDecoderDataKey, the bits (when any) under
    // ZDSquareSwipeDecoderBitsKey and, when decoding did not fully succeed, the error under
    // ZDSquareSwipeDecoderErrorKey: code 1 "Decoding failure" with the decoder's result as its underlying
    // error (1 no track, 2 parity, 3 LRC).
    ValueDictionary decodeWavData(const float* data, long length) const;

private:
    float zeroLevel_ = 0;
    float noiseLevel_ = 0.01f;
};
