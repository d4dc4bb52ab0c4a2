// The stripe decoder on raw samples: any swipe (16-bit samples, little-endian, after a byte choosing the
// noise level) decodes to characters and bits or to the decoding error, never reading past its samples.
#include <vector>

#include "FuzzSupport.h"
#include "Square/ZDSquareSwipeDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    auto decoder = std::make_shared<ZDSquareSwipeDecoder>();
    // The reader hands over the noise level it measured, a small fraction of full scale, and a zero rest level.
    decoder->setNoiseLevel(static_cast<float>(input.byte()) / 1024.0f);
    auto bytes = input.restBytes();
    std::vector<float> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8))) / 32768.0f;
    decoder->decodeWavData(samples.data(), static_cast<long>(samples.size()));
    return 0;
}
