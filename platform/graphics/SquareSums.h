#pragma once
// Sums over the squares of a picture being reduced (not for application code): each pixel of a picture reduced
// `step` times is the average of its step × step square of the picture's own pixels, premultiplied ARGB words
// averaged channel by channel. Readers whose rows come in order hold the sums of one row of squares; those
// whose rows come in passes (interlaced files) hold them all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class SquareSums {
public:
    // The largest step a picture is reduced by: a square's channel sums then fit 32 bits (4096² × 255 < 2³²).
    static constexpr int kMaxStep = 4096;

    // Sums for `columns` × `rows` squares, all zero.
    void reset(std::size_t columns, std::size_t rows) {
        columns_ = columns;
        sums_.assign(columns * rows * 4, 0);
    }
    void clear() { std::fill(sums_.begin(), sums_.end(), 0u); }

    void add(std::size_t column, std::size_t row, std::uint32_t word) {
        std::uint32_t* s = at(column, row);
        s[0] += word & 0xFF;
        s[1] += (word >> 8) & 0xFF;
        s[2] += (word >> 16) & 0xFF;
        s[3] += word >> 24;
    }

    // The rounded average of a square whose `count` pixels were all added.
    std::uint32_t average(std::size_t column, std::size_t row, std::uint32_t count) const {
        const std::uint32_t* s = at(column, row);
        std::uint32_t word = 0;
        for (int c = 0; c < 4; ++c) word |= ((s[c] + count / 2) / count) << (8 * c);
        return word;
    }

    // A square of `count` pixels on which the opaque pixels added were laid over a picture whose average there
    // was `below`: those it covers take their colour, the others keep `below`.
    std::uint32_t over(std::size_t column, std::size_t row, std::uint32_t count, std::uint32_t below) const {
        const std::uint32_t* s = at(column, row);
        const std::uint64_t covered = s[3] / 255, kept = count - covered;
        std::uint32_t word = 0;
        for (int c = 0; c < 4; ++c) {
            const std::uint64_t total = s[c] + kept * ((below >> (8 * c)) & 0xFF);
            word |= static_cast<std::uint32_t>((total + count / 2) / count) << (8 * c);
        }
        return word;
    }

private:
    std::uint32_t* at(std::size_t column, std::size_t row) { return sums_.data() + (row * columns_ + column) * 4; }
    const std::uint32_t* at(std::size_t column, std::size_t row) const {
        return sums_.data() + (row * columns_ + column) * 4;
    }

    std::size_t columns_ = 0;
    std::vector<std::uint32_t> sums_;
};
