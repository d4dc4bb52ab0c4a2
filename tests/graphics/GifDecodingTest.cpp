// GIF frames decoded by the platform's LZW decoder (GifLZW, and ImageIO around it) give exactly the pixels
// giflib's own decoder gives from the same bytes, and those the GIF was written from: at every minimum code size,
// with the code table filled and cleared or kept full, with codes that name the entry they define at each
// widening, strings across rows, interlaced frames, frames of their own size, place and palette, and damaged data.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "PictureFiles.h"
#include "graphics/GifLZW.h"
#include "graphics/ImageIO.h"

using namespace gtest_graphics;

namespace {

constexpr int kTableSize = 4096;  // LZW codes have 12 bits at most

// ---- LZW codes written here ----

// What a code stream holds, so that each case shows it has the shape it is named for.
struct CodeCounts {
    int codes = 0;
    int clears = 0;
    int withFullTable = 0;               // codes read while the table holds all its entries
    int namingTheirEntry = 0;            // codes that name the entry their own reading defines
    std::vector<bool> widthsOpenedByTheirEntry = std::vector<bool>(13);  // by width: its first code names its entry
    int acrossRows = 0;                  // strings that end in a later row than they start
    int longerThanARow = 0;
};

// An LZW writer for what giflib's writer does not make: a minimum code size of 1, a table kept full without a
// clear code (the clear deferred), and damage. Its codes widen where giflib's decoder widens them: once the
// codes read since the clear pass what their width holds.
class LzwWriter {
public:
    LzwWriter(int minimumCodeSize, bool clearWhenFull, int rowWidth)
        : least_(minimumCodeSize), clear_(1 << minimumCodeSize), clearWhenFull_(clearWhenFull), rowWidth_(rowWidth),
          width_(minimumCodeSize + 1), running_(clear_ + 2) {
        clear();
    }

    void push(std::uint8_t index) {
        if (prefix_ >= 0) {
            const auto found = table_.find(prefix_ << 8 | index);
            if (found != table_.end()) {
                prefix_ = found->second;
                ++length_;
                return;
            }
            put(prefix_, length_);
            if (next_ < kTableSize)
                table_[prefix_ << 8 | index] = next_++;
            else if (clearWhenFull_)
                clear();
        }
        prefix_ = index;
        length_ = 1;
    }
    // After the string pending, a code `by` past the entry its reading defines (damage).
    void pastTheTable(int by) {
        flush();
        write(defined_ + by);
    }
    // The codes of what was pushed, the end code unless `end` is false, and the bits left in a last byte.
    std::vector<std::uint8_t> finish(bool end = true) {
        flush();
        if (end) write(clear_ + 1);
        if (held_ > 0) bytes_.push_back(static_cast<std::uint8_t>(bits_));
        held_ = 0;
        return bytes_;
    }

    // The codes still read at the width of the next one, the last of them included.
    int codesBeforeWidening() const { return width_ < 12 ? (1 << width_) - running_ + 1 : kTableSize; }
    int width() const { return width_; }
    const CodeCounts& counts() const { return counts_; }

private:
    void clear() {
        write(clear_);
        ++counts_.clears;
        width_ = least_ + 1;
        running_ = clear_ + 2;
        next_ = defined_ = clear_ + 2;
        afterClear_ = true;
        widened_ = false;
        table_.clear();
    }
    void flush() {
        if (prefix_ >= 0) put(prefix_, length_);
        prefix_ = -1;
    }
    void write(int code) {
        bits_ |= static_cast<std::uint32_t>(code) << held_;
        for (held_ += width_; held_ >= 8; held_ -= 8, bits_ >>= 8) bytes_.push_back(static_cast<std::uint8_t>(bits_));
        if (running_ < kTableSize + 1 && ++running_ > (1 << width_) && width_ < 12) {
            ++width_;
            widened_ = true;
        }
    }
    // A string's code, counted as the decoder reads it: the entry its reading defines (none for the first code
    // after a clear, nor once the table is full), and the rows its pixels lie in.
    void put(int code, int length) {
        const bool defines = !afterClear_ && defined_ < kTableSize;
        if (defines && code == defined_) {
            ++counts_.namingTheirEntry;
            if (widened_) counts_.widthsOpenedByTheirEntry[static_cast<std::size_t>(width_)] = true;
        }
        if (!defines && !afterClear_) ++counts_.withFullTable;
        if (defines) ++defined_;
        afterClear_ = widened_ = false;
        ++counts_.codes;
        if (position_ / rowWidth_ != (position_ + length - 1) / rowWidth_) ++counts_.acrossRows;
        if (length > rowWidth_) ++counts_.longerThanARow;
        position_ += length;
        write(code);
    }

    const int least_, clear_;
    const bool clearWhenFull_;
    const int rowWidth_;
    std::unordered_map<int, int> table_;  // (prefix code, index) to code
    int next_ = 0;                        // the writer's next entry
    int prefix_ = -1, length_ = 0;        // the string matched so far
    int width_, running_;                 // as giflib's decoder counts them
    int defined_ = 0;                     // the decoder's next entry
    bool afterClear_ = true, widened_ = false;
    long position_ = 0;
    std::uint32_t bits_ = 0;
    int held_ = 0;
    std::vector<std::uint8_t> bytes_;
    CodeCounts counts_;
};

class Random {
public:
    explicit Random(std::uint32_t seed) : state_(seed) {}
    int below(int n) { return static_cast<int>((state_ = state_ * 1103515245u + 12345u) >> 16) % n; }

private:
    std::uint32_t state_;
};

// Noise in `colours` colours: each index random, or the one before it half the time.
std::vector<std::uint8_t> noise(std::size_t count, int colours, std::uint32_t seed) {
    Random random(seed);
    std::vector<std::uint8_t> indexes(count);
    for (std::size_t i = 0; i < count; ++i)
        indexes[i] = static_cast<std::uint8_t>(i > 0 && random.below(2) ? indexes[i - 1] : random.below(colours));
    return indexes;
}

// The indexes of a frame `width` wide, written to `codes` as they are made: noise, and from a few codes before
// each widening to a few codes after it a run of one index, whose codes name the entry they define (past the
// entries the index's earlier runs left). They end at the end of a row once `done` holds.
template <class Done>
std::vector<std::uint8_t> codesOfEveryWidth(LzwWriter& codes, int colours, int width, Done done) {
    Random random(7);
    std::vector<std::uint8_t> indexes;
    int run = -1, runWidth = 0, runEnd = -1;
    while (!done(codes.counts()) || indexes.size() % static_cast<std::size_t>(width) != 0) {
        if (run >= 0 && runEnd < 0 && codes.width() != runWidth) runEnd = codes.counts().codes + 3;
        if (run >= 0 && runEnd >= 0 && codes.counts().codes >= runEnd) run = runEnd = -1;
        if (run < 0 && codes.codesBeforeWidening() <= 4) {
            run = random.below(colours);
            runWidth = codes.width();
        }
        const int index = run >= 0                            ? run
                          : !indexes.empty() && random.below(2) ? indexes.back()
                                                                : random.below(colours);
        codes.push(static_cast<std::uint8_t>(index));
        indexes.push_back(static_cast<std::uint8_t>(index));
    }
    return indexes;
}

// ---- Decoding ----

struct MemoryFile {
    const NSData* data;
    std::size_t at;
};

int readMemory(GifFileType* gif, GifByteType* out, int length) {
    auto* file = static_cast<MemoryFile*>(gif->UserData);
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(length, 0)), file->data->size() - file->at);
    std::copy_n(file->data->begin() + static_cast<long>(file->at), n, out);
    file->at += n;
    return static_cast<int>(n);
}

bool nextBlock(void* context, const std::uint8_t** bytes, int* count) {
    GifByteType* block = nullptr;
    if (DGifGetCodeNext(static_cast<GifFileType*>(context), &block) == GIF_ERROR) return false;
    *bytes = block ? block + 1 : nullptr;
    *count = block ? block[0] : 0;
    return true;
}

// A frame as a decoder gave it: its rectangle and palette, its indexes at their rows (0 where none came), how many
// rows came whole, in the order the data holds them, and whether its data was read to its end.
struct DecodedFrame {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::vector<GifColorType> colours;
    std::vector<std::uint8_t> indexes;
    int rows = 0;
    bool complete = false;
};

struct DecodedGif {
    int width = 0, height = 0;
    std::vector<DecodedFrame> frames;
    bool whole = false;  // read to its trailer
};

enum class Decoder { Giflib, Platform };

// The frames of a GIF as giflib's records give them, each frame's data decoded row by row by giflib's decoder
// (DGifGetLine, as DGifSlurp does) or by the platform's; decoding stops at the first damage.
DecodedGif decode(const NSData& file, Decoder decoder) {
    DecodedGif out;
    MemoryFile in{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&in, readMemory, &error);
    if (!gif) return out;
    out.width = gif->SWidth;
    out.height = gif->SHeight;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
        if (type == TERMINATE_RECORD_TYPE) {
            out.whole = true;
            break;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* extension = nullptr;
            bool read = DGifGetExtension(gif, &code, &extension) != GIF_ERROR;
            while (read && extension) read = DGifGetExtensionNext(gif, &extension) != GIF_ERROR;
            if (!read) break;
            continue;
        }
        if (DGifGetImageDesc(gif) == GIF_ERROR) break;
        const GifImageDesc& desc = gif->Image;
        // A frame without pixels, or far larger than any here, is where both stop, as DGifSlurp does.
        if (desc.Width <= 0 || desc.Height <= 0 || std::int64_t(desc.Width) * desc.Height > (1 << 26)) break;
        DecodedFrame& frame = out.frames.emplace_back();
        frame.left = desc.Left, frame.top = desc.Top, frame.width = desc.Width, frame.height = desc.Height;
        frame.interlaced = desc.Interlace;
        if (const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap)
            frame.colours.assign(map->Colors, map->Colors + map->ColorCount);
        frame.indexes.assign(std::size_t(desc.Width) * desc.Height, 0);
        auto row = [&](int y) { return frame.indexes.data() + std::size_t(y) * frame.width; };
        bool read = true;
        if (decoder == Decoder::Giflib) {
            for (int y : gifRowOrder(frame.height, frame.interlaced)) {
                if (DGifGetLine(gif, row(y), frame.width) == GIF_ERROR) {
                    read = false;
                    break;
                }
                ++frame.rows;
            }
        } else {
            int codeSize = 0;
            GifByteType* first = nullptr;
            read = DGifGetCode(gif, &codeSize, &first) != GIF_ERROR;
            std::unique_ptr<ImageIO::GifLZW> lzw;
            if (read)
                lzw = std::make_unique<ImageIO::GifLZW>(codeSize, first ? first + 1 : nullptr, first ? first[0] : 0,
                                                        nextBlock, gif);
            for (int y : gifRowOrder(frame.height, frame.interlaced)) {
                if (!read || !lzw->read(row(y), frame.width)) {
                    read = false;
                    break;
                }
                ++frame.rows;
            }
            read = read && lzw->finish();
        }
        frame.complete = read;
        if (!read) break;
    }
    DGifCloseFile(gif, &error);
    return out;
}

// Where the frames differ in their rectangles or in the rows both decoded, else "".
std::string differenceInRows(const std::vector<DecodedFrame>& ours, const std::vector<DecodedFrame>& theirs) {
    for (std::size_t f = 0; f < std::min(ours.size(), theirs.size()); ++f) {
        const DecodedFrame &a = ours[f], &b = theirs[f];
        const std::string frame = "frame " + std::to_string(f);
        if (a.left != b.left || a.top != b.top || a.width != b.width || a.height != b.height || a.interlaced != b.interlaced)
            return frame + ": another rectangle";
        const std::vector<int> order = gifRowOrder(a.height, a.interlaced);
        for (int r = 0; r < std::min(a.rows, b.rows); ++r)
            for (int x = 0; x < a.width; ++x) {
                const std::size_t at = std::size_t(order[std::size_t(r)]) * a.width + x;
                if (a.indexes[at] != b.indexes[at])
                    return frame + " row " + std::to_string(order[std::size_t(r)]) + " x " + std::to_string(x) +
                           ": index " + std::to_string(a.indexes[at]) + " against " + std::to_string(b.indexes[at]);
            }
    }
    return "";
}

// Where the decodings differ: their frames, the rows each decoded, those rows' indexes, or where each stopped.
std::string difference(const DecodedGif& ours, const DecodedGif& theirs) {
    if (ours.frames.size() != theirs.frames.size())
        return std::to_string(ours.frames.size()) + " frames against " + std::to_string(theirs.frames.size());
    if (std::string rows = differenceInRows(ours.frames, theirs.frames); !rows.empty()) return rows;
    for (std::size_t f = 0; f < ours.frames.size(); ++f)
        if (ours.frames[f].rows != theirs.frames[f].rows || ours.frames[f].complete != theirs.frames[f].complete)
            return "frame " + std::to_string(f) + ": " + std::to_string(ours.frames[f].rows) + " rows against " +
                   std::to_string(theirs.frames[f].rows);
    return ours.whole == theirs.whole ? "" : "one read to the trailer, the other not";
}

// The canvas after each of the first `count` frames as a decoder gave them: each frame's pixels over those before
// it, in its palette's colours (an index past the palette lays nothing), within the canvas. None of these GIFs
// has a transparent colour or a disposal.
std::vector<std::vector<RGBA>> canvases(const DecodedGif& gif, std::size_t count) {
    std::vector<std::vector<RGBA>> out;
    std::vector<RGBA> canvas(std::size_t(gif.width) * gif.height, kClear);
    for (const DecodedFrame& frame : gif.frames) {
        if (out.size() == count) break;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                const int cx = frame.left + x, cy = frame.top + y;
                const std::uint8_t index = frame.indexes[std::size_t(y) * frame.width + x];
                if (cx < gif.width && cy < gif.height && index < frame.colours.size()) {
                    const GifColorType& c = frame.colours[index];
                    canvas[std::size_t(cy) * gif.width + cx] = RGBA{c.Red, c.Green, c.Blue, 255};
                }
            }
        out.push_back(canvas);
    }
    return out;
}

// ---- The cases ----

enum class Ending {
    Whole,      // every frame decodes, as written
    Stops,      // damaged: both decoders stop at the same row of the same frame
    Refused,    // a code names an entry the table does not have: giflib guesses its pixels, the platform stops
};

struct Case {
    std::string name;
    NSData file;
    std::vector<GifFrame> source;  // each with its rectangle
    Ending ending = Ending::Whole;
};

GifFrame frameOf(std::vector<std::uint8_t> indexes, int width, int height, bool interlaced = false) {
    GifFrame frame{std::move(indexes), 0, DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR, interlaced};
    frame.width = width;
    frame.height = height;
    return frame;
}

// A frame of codes of every width written here, in 2^m colours, `width` pixels wide: narrow, so that the runs'
// strings cross rows (and fewer colours make longer runs). It goes on until the table has been cleared twice,
// or has been full for 3,000 codes.
Case written(const std::string& name, int m, bool clearWhenFull, int width) {
    LzwWriter codes(m, clearWhenFull, width);
    auto indexes = codesOfEveryWidth(codes, 1 << m, width, [&](const CodeCounts& c) {
        return clearWhenFull ? c.clears >= 3 : c.withFullTable >= 3000;
    });
    const CodeCounts& counts = codes.counts();
    for (int bits = m + 2; bits <= 12; ++bits)
        EXPECT_TRUE(counts.widthsOpenedByTheirEntry[std::size_t(bits)]) << name << ": the first code of " << bits << " bits";
    EXPECT_GT(counts.acrossRows, 100) << name;
    EXPECT_GT(counts.longerThanARow, 10) << name;
    const int height = static_cast<int>(indexes.size()) / width;
    return {name, handGif(width, height, m, codes.finish()), {frameOf(std::move(indexes), width, height)}};
}

std::vector<Case> cases() {
    std::vector<Case> all;
    // giflib's writer, at each minimum code size it writes (2 to 8): 65,536 pixels of noise take far more than
    // 4,096 codes (over 12 KiB of data is over 8,192 codes of 12 bits at most), so that its table fills and it
    // writes clear codes.
    for (int bits = 2; bits <= 8; ++bits) {
        GifFrame frame = frameOf(noise(256 * 256, 1 << bits, static_cast<std::uint32_t>(bits)), 256, 256);
        NSData file = makeGif(256, 256, {frame}, 1 << bits);
        EXPECT_GT(file.size(), std::size_t(2 * kTableSize * 12 / 8)) << bits << " bits";
        all.push_back({"giflib's writer, " + std::to_string(1 << bits) + " colours", file, {frame}});
    }
    // Written here: a minimum code size of 1, which giflib's writer never writes, and tables kept full.
    all.push_back(written("2 colours, the table cleared when full", 1, true, 12));
    all.push_back(written("2 colours, the table kept full", 1, false, 12));
    all.push_back(written("8 colours, the table kept full", 3, false, 6));
    all.push_back(written("256 colours, the table cleared when full", 8, true, 4));
    all.push_back(written("256 colours, the table kept full", 8, false, 4));

    // Interlaced frames (one of 3 rows, whose second pass is empty), frames of their own sizes and places (two
    // reaching past the canvas's edges), and frames with palettes of their own, of 256 and 2 colours.
    {
        std::vector<GifFrame> frames = {frameOf(noise(97 * 61, 16, 1), 97, 61, true), frameOf(noise(30 * 20, 16, 2), 30, 20),
                                        frameOf(noise(1, 16, 3), 1, 1), frameOf(noise(40 * 3, 16, 4), 40, 3, true),
                                        frameOf(noise(50 * 50, 256, 5), 50, 50), frameOf(noise(64 * 9, 2, 6), 64, 9)};
        const int places[][2] = {{0, 0}, {5, 7}, {96, 60}, {60, 10}, {20, 20}, {40, 55}};
        for (std::size_t i = 0; i < frames.size(); ++i) frames[i].left = places[i][0], frames[i].top = places[i][1];
        frames[4].ownColours = 256;
        frames[5].ownColours = 2;
        all.push_back({"interlaced frames, frames of their own sizes, places and palettes", makeGif(97, 61, frames, 16), frames});
    }

    // Damage.
    {
        LzwWriter codes(3, false, 13);
        std::vector<std::uint8_t> indexes = noise(13 * 400, 8, 11);
        for (std::uint8_t index : indexes) codes.push(index);
        std::vector<std::uint8_t> data = codes.finish();
        data.resize(data.size() / 2);
        all.push_back({"data ending halfway", handGif(13, 400, 3, data), {frameOf(indexes, 13, 400)}, Ending::Stops});
    }
    {
        LzwWriter codes(3, false, 13);
        std::vector<std::uint8_t> indexes = noise(13 * 400, 8, 12);
        for (std::size_t i = 0; i < indexes.size() / 2; ++i) codes.push(indexes[i]);
        all.push_back({"the end code halfway", handGif(13, 400, 3, codes.finish()), {frameOf(indexes, 13, 400)},
                       Ending::Stops});
    }
    {
        std::vector<GifFrame> frames = {frameOf(noise(64 * 64, 16, 13), 64, 64), frameOf(noise(64 * 64, 16, 14), 64, 64)};
        const NSData first = makeGif(64, 64, {frames[0]}, 16), both = makeGif(64, 64, frames, 16);
        const std::size_t cut = (first.size() + both.size()) / 2;  // within the second frame's data
        all.push_back({"the file cut in the second frame", NSData(both.begin(), both.begin() + long(cut)), frames,
                       Ending::Stops});
    }
    {
        // Halfway, a code two past the entry its reading defines.
        LzwWriter codes(2, false, 13);
        std::vector<std::uint8_t> indexes = noise(13 * 100, 4, 15);
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            if (i == indexes.size() / 2) codes.pastTheTable(2);
            codes.push(indexes[i]);
        }
        all.push_back({"a code past the table", handGif(13, 100, 2, codes.finish()), {frameOf(indexes, 13, 100)},
                       Ending::Refused});
    }
    return all;
}

// The rows a decoding gave of each frame, against the indexes the frames were written from.
std::string differenceFromSource(const DecodedGif& gif, const std::vector<GifFrame>& source) {
    if (gif.frames.size() > source.size()) return "more frames than were written";
    std::vector<DecodedFrame> written;
    for (std::size_t f = 0; f < gif.frames.size(); ++f) {
        DecodedFrame frame = gif.frames[f];
        frame.indexes = source[f].indexes;
        written.push_back(frame);
    }
    return differenceInRows(gif.frames, written);
}

// The frames ImageIO composes against the canvases of giflib's frames, pixel by pixel.
std::string differenceOnCanvas(const std::vector<ImageIO::Frame>& frames, const std::vector<std::vector<RGBA>>& expected,
                               int width, int height) {
    if (frames.size() != expected.size())
        return std::to_string(frames.size()) + " frames against " + std::to_string(expected.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const CGImage& image = *frames[f].image;
        if (image.width() != width || image.height() != height) return "frame " + std::to_string(f) + ": another size";
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const RGBA a = image.pixelAt(x, y), b = expected[f][std::size_t(y) * width + x];
                if (a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a)
                    return "frame " + std::to_string(f) + " at " + std::to_string(x) + ", " + std::to_string(y);
            }
    }
    return "";
}

TEST(GifDecoding, EveryFrameGivesThePixelsGiflibsDecoderGives) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const DecodedGif ours = decode(c.file, Decoder::Platform), theirs = decode(c.file, Decoder::Giflib);
        ASSERT_FALSE(ours.frames.empty());
        EXPECT_EQ(differenceFromSource(ours, c.source), "");
        const DecodedFrame& last = ours.frames.back();
        switch (c.ending) {
            case Ending::Whole:
                EXPECT_TRUE(ours.whole);
                EXPECT_EQ(ours.frames.size(), c.source.size());
                EXPECT_EQ(difference(ours, theirs), "");
                break;
            case Ending::Stops:
                // Within the frame's rows, not in what follows its last.
                EXPECT_FALSE(last.complete);
                EXPECT_GT(last.rows, 0);
                EXPECT_LT(last.rows, last.height);
                EXPECT_EQ(difference(ours, theirs), "");
                break;
            case Ending::Refused:
                // giflib makes up the string of a code it does not have and goes on.
                EXPECT_FALSE(last.complete);
                EXPECT_GT(last.rows, 0);
                ASSERT_EQ(theirs.frames.size(), ours.frames.size());
                EXPECT_GT(theirs.frames.back().rows, last.rows);
                EXPECT_EQ(differenceInRows(ours.frames, theirs.frames), "");
                break;
        }
        // ImageIO composes the frames decoded whole and drops a damaged one (a damaged first frame: no picture).
        const std::size_t complete = ours.frames.size() - (last.complete ? 0 : 1);
        const auto frames = ImageIO::decodeGIF(c.file.data(), c.file.size(), false);
        EXPECT_EQ(differenceOnCanvas(frames, canvases(theirs, complete), theirs.width, theirs.height), "");
    }
}

// Every GIF of the image_decode fuzz corpus (after the byte that chooses the fuzz program's limits) decodes here
// as giflib's decoder decodes it: the same rows where either stops, all of them where giflib decodes it whole.
// The two of 16 MiB of clear codes are left out: giflib's decoder takes 17 to 20 s over each (this decoder about
// 1 s); clear codes are in the pictures above, in their thousands.
TEST(GifDecoding, TheFuzzCorpusGIFsDecodeAsGiflibDecodesThem) {
    int whole = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(ZD_SOURCE_DIR) / "fuzz/corpus/image_decode")) {
        if (entry.file_size() > (1 << 20)) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        NSData bytes(entry.file_size());
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (bytes.size() < 2 || ImageIO::sniff(bytes.data() + 1, bytes.size() - 1) != ImageIO::Format::GIF) continue;
        SCOPED_TRACE(entry.path().filename().string());
        const NSData gif(bytes.begin() + 1, bytes.end());
        const DecodedGif ours = decode(gif, Decoder::Platform), theirs = decode(gif, Decoder::Giflib);
        EXPECT_EQ(differenceInRows(ours.frames, theirs.frames), "");
        if (!theirs.whole) continue;
        EXPECT_EQ(difference(ours, theirs), "");
        ++whole;
    }
    EXPECT_GT(whole, 0);
}

}  // namespace
