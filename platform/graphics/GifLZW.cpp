#include "graphics/GifLZW.h"

namespace ImageIO {

GifLZW::GifLZW(int minimumCodeSize, const std::uint8_t* first, int firstCount, NextBlock next, void* context)
    : next_(next), context_(context), block_(first), left_(first ? firstCount : 0), ended_(!first || firstCount <= 0),
      least_(minimumCodeSize), valid_(minimumCodeSize >= 1 && minimumCodeSize <= 8) {
    clear_ = 1 << (valid_ ? least_ : 1);
    end_ = clear_ + 1;
    for (int i = 0; i < clear_; ++i) {
        prefix_[i] = 0;
        suffix_[i] = first_[i] = static_cast<std::uint8_t>(i);
        length_[i] = 1;
    }
    restart();
}

void GifLZW::restart() {
    // The table keeps its entries: past its length they are written again before they are read.
    width_ = least_ + 1;
    running_ = end_ + 1;
    defined_ = clear_ + 2;
    last_ = -1;
}

bool GifLZW::nextByte(std::uint8_t& byte) {
    while (left_ == 0) {
        // An empty block within the codes ends the data before its pixels.
        if (ended_ || !next_(context_, &block_, &left_) || left_ <= 0) {
            ended_ = true;
            left_ = 0;
            return false;
        }
    }
    byte = *block_++;
    --left_;
    return true;
}

bool GifLZW::nextCode(int& code) {
    while (bitCount_ < width_) {
        std::uint8_t byte = 0;
        if (!nextByte(byte)) return false;
        bits_ |= std::uint32_t(byte) << bitCount_;
        bitCount_ += 8;
    }
    code = static_cast<int>(bits_ & ((1u << width_) - 1));
    bits_ >>= width_;
    bitCount_ -= width_;
    // The codes widen as giflib widens them: once the codes read since the clear pass what the width holds.
    if (running_ < kMostCodes + 1 && ++running_ > (1 << width_) && width_ < 12) ++width_;
    return true;
}

bool GifLZW::read(std::uint8_t* out, int count) {
    if (!valid_) return false;
    int i = 0;
    while (pendingCount_ > 0 && i < count) out[i++] = pending_[--pendingCount_];
    while (i < count) {
        int code = 0;
        if (!nextCode(code) || code == end_) return false;
        if (code == clear_) {
            restart();
            continue;
        }
        // A code is an entry of the table, or the one it is about to define (the string of the code before and
        // that string's first index).
        if (code > defined_ || (code == defined_ && last_ < 0)) return false;
        if (last_ >= 0 && defined_ < kMostCodes) {
            const int added = defined_++;
            prefix_[added] = static_cast<std::uint16_t>(last_);
            first_[added] = first_[last_];
            suffix_[added] = first_[code];  // for the code being defined: the same first index
            length_[added] = static_cast<std::uint16_t>(length_[last_] + 1);
        }
        last_ = code;
        // The string comes last index first, walking the entries it extends.
        const int length = length_[code];
        if (length <= count - i) {
            std::uint8_t* at = out + i + length;
            for (int c = code, k = 0; k < length; ++k, c = prefix_[c]) *--at = suffix_[c];
            i += length;
        } else {
            pendingCount_ = 0;
            for (int c = code, k = 0; k < length; ++k, c = prefix_[c]) pending_[pendingCount_++] = suffix_[c];
            while (pendingCount_ > 0 && i < count) out[i++] = pending_[--pendingCount_];
        }
    }
    return true;
}

bool GifLZW::finish() {
    pendingCount_ = 0;
    while (!ended_) {
        if (!next_(context_, &block_, &left_)) return false;
        ended_ = left_ <= 0;
    }
    left_ = 0;
    return true;
}

}  // namespace ImageIO
