/*
 * Runs a new MagneticReader over one swipe and packs its output into a dictionary. Only the two
 * levels carry over between calls.
 */
#include "Square/ZDSquareSwipeDecoder.h"

#include "Square/MagneticReader.h"
#include "foundation/NSErrorObject.h"

namespace {

const char* resultDescription(int result) {
    switch (result) {
        case MagneticReader::ResultNoTrack: return "Corrupted bit stream";
        case MagneticReader::ResultParityFailed: return "Parity checking failed for some characters";
        case MagneticReader::ResultLRCFailed: return "LRC checking failed";
        default: return "Unknown decoding result";
    }
}

}  // namespace

ValueDictionary ZDSquareSwipeDecoder::decodeWavData(const float* data, long length) const {
    MagneticReader reader;
    reader.setZeroLevel(static_cast<double>(zeroLevel_));
    reader.setNoiseLevel(static_cast<double>(noiseLevel_));
    // With null or empty input no samples are set, and decode() still runs and supplies the
    // result.
    if (data && length > 0) reader.setData(std::vector<float>(data, data + length));
    const int result = reader.decode();

    ValueDictionary out;
    const std::string domain(ZDSquareCardReaderErrorDomain);
    if (result != MagneticReader::ResultOK) {
        ValueDictionary info;
        // The errors are nested: a parity failure gives an outer error of code 1 that wraps one of
        // code 2 with the text from resultDescription.
        info[std::string(NSUnderlyingErrorKey)] = errorValue(NSError(domain, result, resultDescription(result)));
        out[std::string(ZDSquareSwipeDecoderErrorKey)] = errorValue(NSError(domain, 1, "Decoding failure", std::move(info)));
    }
    // Both entries are independent of the result, so a failed run can still return partial data.
    if (!reader.bits().empty()) out[std::string(ZDSquareSwipeDecoderBitsKey)] = Value(reader.bits());
    if (!reader.characters().empty()) out[std::string(ZDSquareSwipeDecoderDataKey)] = Value(reader.characters());
    return out;
}
