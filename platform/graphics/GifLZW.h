#pragma once
// The LZW decompression of one GIF frame's data (not for application code; ImageIO decodes GIFs). giflib reads
// the records and hands over the frame's data blocks; the codes are decoded here. giflib's own decoder empties its
// table of 4,096 codes at every clear code, so that a frame of clear codes cost about 35 pixels' work a code
// without giving a pixel; here a clear code only sets the table's length back. Every code then costs about what
// one pixel does, and each code but a clear gives at least one pixel: a frame costs its data and its pixels.
#include <cstdint>

namespace ImageIO {

class GifLZW {
public:
    // The frame's next data block: its bytes and their count, 0 for the empty block that ends the data; false
    // when it cannot be read.
    using NextBlock = bool (*)(void* context, const std::uint8_t** bytes, int* count);

    // minimumCodeSize is the byte that starts the frame's data (1 to 8; anything else is damage); `first` and
    // `firstCount` its first block, already read.
    GifLZW(int minimumCodeSize, const std::uint8_t* first, int firstCount, NextBlock next, void* context);

    // The next `count` colour indexes of the frame; false when the data is damaged: it ends, or its end code
    // comes, before them, or a code names an entry the table does not have yet.
    bool read(std::uint8_t* out, int count);
    // Once every pixel is read: the blocks left are passed over up to the one that ends the data.
    bool finish();

    static constexpr int kMostCodes = 4096;

private:
    bool nextByte(std::uint8_t& byte);
    bool nextCode(int& code);
    void restart();

    NextBlock next_;
    void* context_;
    const std::uint8_t* block_ = nullptr;
    int left_ = 0;          // bytes of the block not yet read
    bool ended_ = false;    // the empty block was read
    int least_;             // the minimum code size
    int clear_, end_;
    int width_ = 0;         // bits of the next code
    int running_ = 0;       // giflib's count of the codes since the clear, which widens them
    int defined_ = 0;       // the first entry not defined
    int last_ = -1;         // the code before, none after a clear
    std::uint32_t bits_ = 0;
    int bitCount_ = 0;
    bool valid_;
    // Each entry: the entry it extends, its last index, its first index and its length.
    std::uint16_t prefix_[kMostCodes];
    std::uint8_t suffix_[kMostCodes];
    std::uint8_t first_[kMostCodes];
    std::uint16_t length_[kMostCodes];
    // What is left of the last code's string for the next read, last index first.
    std::uint8_t pending_[kMostCodes];
    int pendingCount_ = 0;
};

}  // namespace ImageIO
