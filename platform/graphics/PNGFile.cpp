// The libpng reader reports failure through setjmp/longjmp: everything it allocates lives in a heap state
// object whose address is fixed before setjmp, so a jump back loses nothing.
#include "graphics/PNGFile.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "graphics/PixelBuffers.h"
#include "graphics/SquareSums.h"

namespace pngfile {

namespace {

// Straight ARGB words to premultiplied ones, rounding as cairo does.
void premultiplyRow(std::uint32_t* px, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t v = px[i];
        std::uint32_t a = v >> 24;
        if (a == 255) continue;
        if (a == 0) {
            px[i] = 0;
            continue;
        }
        auto mul = [a](std::uint32_t c) {
            std::uint32_t t = c * a + 0x80;
            return (t + (t >> 8)) >> 8;
        };
        px[i] = (a << 24) | (mul((v >> 16) & 0xFF) << 16) | (mul((v >> 8) & 0xFF) << 8) | mul(v & 0xFF);
    }
}

inline std::uint8_t unpremul(std::uint32_t c, std::uint32_t a) {
    if (a == 0) return 0;
    return static_cast<std::uint8_t>(std::min<std::uint32_t>((c * 255 + a / 2) / a, 255));
}

struct PngState {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    ImageIO::DecodeWork* work = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint32_t> pixels;
    std::vector<png_bytep> rows;
    int width = 0, height = 0;
    bool alpha = false;
    bool rowsDone = false;
};

void pngRead(png_structp png, png_bytep out, png_size_t len) {
    auto* s = static_cast<PngState*>(png_get_io_ptr(png));
    if (len > s->size - s->pos) png_error(png, "truncated");
    if (s->work && !s->work->spend(static_cast<std::int64_t>(len))) png_error(png, "past its work");
    std::memcpy(out, s->data + s->pos, len);
    s->pos += len;
}
[[noreturn]] void pngError(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
void pngWarning(png_structp, png_const_charp) {}

// ---- writing and the plain reader

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint8_t kFilterUp = 2;
constexpr std::uint32_t kIDAT = 0x49444154, kIEND = 0x49454E44, kTRNS = 0x74524E53;

std::uint32_t read32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// A chunk's CRC covers its type and data, which lie together in the file.
std::uint32_t chunkCRC(const std::uint8_t* type, std::size_t dataLength) {
    return static_cast<std::uint32_t>(libdeflate_crc32(0, type, 4 + dataLength));
}

// An ARGB word as the bytes R, G, B, A in memory, and back: the same swap of the outer colour bytes.
inline std::uint32_t swapRedBlue(std::uint32_t v) { return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16); }

// Buffers of one thread kept between pictures (fresh memory costs page faults); a very large one is let go.
// Every byte is written before it is read, so a new buffer is not cleared first.
struct Scratch {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacity = 0;
    std::uint8_t* get(std::size_t n) {
        if (capacity < n) {
            bytes.reset();
            bytes.reset(new std::uint8_t[n]);
            capacity = n;
        }
        return bytes.get();
    }
    std::uint8_t* data() const { return bytes.get(); }
    // Rows of small pictures (cards, icons) stay for the next one; a screen's (3 MB at scale 2) go back, so
    // that a picture taken now and then does not hold its rows for good.
    void done() {
        if (capacity > kKeptBytes) {
            bytes.reset();
            capacity = 0;
        }
    }
    static constexpr std::size_t kKeptBytes = 1024 * 1024;
};

// ISA-L's level 1, the fastest that finds repeats, as a stream: the filtered rows go in a batch at a time and
// the output grows with what comes out, so that neither the whole filtered image nor room for the worst case
// is ever held. Memory of that size is fresh at each picture, and its page faults cost more than the
// compression. The state and work buffer are kept per thread.
struct FastCompressor {
    isal_zstream stream{};
    std::vector<std::uint8_t> levelBuffer = std::vector<std::uint8_t>(ISAL_DEF_LVL1_DEFAULT);
    std::size_t written = 0;  // bytes of `out` filled, from `start` on

    void begin(std::size_t start) {
        isal_deflate_init(&stream);
        stream.level = 1;
        stream.level_buf = levelBuffer.data();
        stream.level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
        stream.gzip_flag = IGZIP_ZLIB;
        stream.flush = NO_FLUSH;
        written = start;
    }
    // Compresses `n` bytes into `out` after what is there, growing it; the last batch ends the stream.
    bool add(const std::uint8_t* in, std::size_t n, bool last, NSData& out) {
        if (n > 0xFFFFFFFFu) return false;
        stream.next_in = const_cast<std::uint8_t*>(in);
        stream.avail_in = static_cast<std::uint32_t>(n);
        stream.end_of_stream = last ? 1 : 0;
        while (stream.avail_in > 0 || (last && stream.internal_state.state != ZSTATE_END)) {
            if (out.size() - written < kMinRoom) out.resize(written + std::max(kMinRoom, written));
            const std::size_t room = std::min<std::size_t>(out.size() - written, 0xFFFFFFFFu);
            stream.next_out = out.data() + written;
            stream.avail_out = static_cast<std::uint32_t>(room);
            const std::uint32_t before = stream.avail_in;
            if (isal_deflate(&stream) != COMP_OK) return false;
            const std::size_t produced = room - stream.avail_out;
            if (produced == 0 && stream.avail_in == before && stream.internal_state.state != ZSTATE_END) return false;
            written += produced;
        }
        return true;
    }
    static constexpr std::size_t kMinRoom = 64 * 1024;
};

// libdeflate for the other levels, and for what ISA-L cannot fit.
struct Compressor {
    libdeflate_compressor* c = nullptr;
    int level = -1;
    ~Compressor() {
        if (c) libdeflate_free_compressor(c);
    }
    libdeflate_compressor* at(int wanted) {
        if (c && level == wanted) return c;
        if (c) libdeflate_free_compressor(c);
        c = libdeflate_alloc_compressor(wanted);
        level = c ? wanted : -1;
        return c;
    }
};

struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() {
        if (d) libdeflate_free_decompressor(d);
    }
};

// The row loops below are small, out of line and on pointers that do not overlap, so that the compiler
// vectorises them (inlined into the reader's loop over rows, GCC 12 leaves them scalar); on x86-64 each
// also comes in an AVX2 version, chosen when the program loads on a processor that has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ZD_ROW_LOOP [[gnu::noinline, gnu::target_clones("avx2", "default")]]
#else
#define ZD_ROW_LOOP [[gnu::noinline]]
#endif

ZD_ROW_LOOP void addRows(std::uint8_t* __restrict row, const std::uint8_t* __restrict prior, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
}

ZD_ROW_LOOP void subtractRows(std::uint8_t* __restrict out, const std::uint8_t* __restrict row,
                              const std::uint8_t* __restrict prior, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
}

// Straight R, G, B, A bytes (read as one little-endian word) as a premultiplied ARGB word. The rounding is
// premultiplyRow's, which leaves opaque colours as they are and makes transparent pixels zero, so no pixel
// needs a branch.
inline std::uint32_t premultipliedWord(std::uint32_t v) {
    std::uint32_t a = v >> 24;
    std::uint32_t r = (v & 0xFFu) * a + 0x80, g = ((v >> 8) & 0xFFu) * a + 0x80, b = ((v >> 16) & 0xFFu) * a + 0x80;
    r = (r + (r >> 8)) >> 8;
    g = (g + (g >> 8)) >> 8;
    b = (b + (b >> 8)) >> 8;
    return (a << 24) | (r << 16) | (g << 8) | b;
}

ZD_ROW_LOOP void premultipliedWords(const std::uint8_t* __restrict src, std::size_t w, std::uint32_t* __restrict dst) {
    for (std::size_t x = 0; x < w; ++x) {
        std::uint32_t v;
        std::memcpy(&v, src + 4 * x, 4);
        dst[x] = premultipliedWord(v);
    }
}

// The two steps above at once for a row under the "up" filter, the reader's common case: the row's bytes
// are restored in place (the next row needs them) and turned into words while they are at hand.
ZD_ROW_LOOP void unfilterUpToPremultipliedWords(std::uint8_t* __restrict row, const std::uint8_t* __restrict prior,
                                                std::size_t w, std::uint32_t* __restrict dst) {
    for (std::size_t x = 0; x < w; ++x) {
        std::uint32_t v, p;
        std::memcpy(&v, row + 4 * x, 4);
        std::memcpy(&p, prior + 4 * x, 4);
        // Four byte additions in one word, without carries between the bytes.
        v = ((v & 0x7F7F7F7Fu) + (p & 0x7F7F7F7Fu)) ^ ((v ^ p) & 0x80808080u);
        std::memcpy(row + 4 * x, &v, 4);
        dst[x] = premultipliedWord(v);
    }
}

// ARGB words as R, G, B, A bytes.
ZD_ROW_LOOP void wordsToBytes(const std::uint32_t* __restrict src, std::size_t w, std::uint8_t* __restrict dst) {
    for (std::size_t x = 0; x < w; ++x) {
        std::uint32_t v = swapRedBlue(src[x]);
        std::memcpy(dst + 4 * x, &v, 4);
    }
}

// Whether every word of a run is opaque.
ZD_ROW_LOOP bool opaque(const std::uint32_t* px, std::size_t n) {
    std::uint32_t all = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) all &= px[i];
    return (all >> 24) == 0xFF;
}

constexpr std::size_t kRun = 32;  // pixels looked at together for transparency

// Undoes a row's filter in place; `prior` is the row above after its own unfiltering (zeros for the first).
bool unfilter(std::uint8_t filter, std::uint8_t* __restrict row, const std::uint8_t* __restrict prior, std::size_t length,
              std::size_t bpp) {
    switch (filter) {
        case 0: return true;
        case 1:
            for (std::size_t i = bpp; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
            return true;
        case 2: addRows(row, prior, length); return true;
        case 3:
            for (std::size_t i = 0; i < length; ++i) {
                unsigned left = i >= bpp ? row[i - bpp] : 0;
                row[i] = static_cast<std::uint8_t>(row[i] + ((left + prior[i]) >> 1));
            }
            return true;
        case 4:
            for (std::size_t i = 0; i < length; ++i) {
                int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
                int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                row[i] = static_cast<std::uint8_t>(row[i] + predictor);
            }
            return true;
        default: return false;
    }
}

// One row of premultiplied ARGB words as straight bytes: R, G, B (and A).
void straightRow(const std::uint32_t* src, std::size_t w, bool alpha, std::uint8_t* dst) {
    if (!alpha) {
        for (std::size_t x = 0; x < w; ++x, dst += 3) {
            std::uint32_t v = src[x];
            dst[0] = static_cast<std::uint8_t>(v >> 16);
            dst[1] = static_cast<std::uint8_t>(v >> 8);
            dst[2] = static_cast<std::uint8_t>(v);
        }
        return;
    }
    wordsToBytes(src, w, dst);
    // Translucent pixels lose their premultiplication.
    for (std::size_t start = 0; start < w; start += kRun) {
        std::size_t n = std::min(kRun, w - start);
        if (opaque(src + start, n)) continue;
        for (std::size_t x = start; x < start + n; ++x) {
            std::uint32_t v = src[x], a = v >> 24;
            if (a == 255) continue;
            std::uint8_t* d = dst + 4 * x;
            d[0] = unpremul((v >> 16) & 0xFF, a);
            d[1] = unpremul((v >> 8) & 0xFF, a);
            d[2] = unpremul(v & 0xFF, a);
        }
    }
}

// One row of straight R, G, B (and A) bytes as premultiplied ARGB words.
void wordRow(const std::uint8_t* src, std::size_t w, bool alpha, std::uint32_t* dst) {
    if (!alpha) {
        for (std::size_t x = 0; x < w; ++x, src += 3)
            dst[x] = 0xFF000000u | (std::uint32_t(src[0]) << 16) | (std::uint32_t(src[1]) << 8) | src[2];
        return;
    }
    premultipliedWords(src, w, dst);
}

// The signature and the header chunk: the first 33 bytes of the file.
constexpr std::size_t kHeadBytes = 8 + 25;
void putHead(std::uint8_t* p, std::size_t w, std::size_t h, bool alpha) {
    std::memcpy(p, kSignature, 8);
    std::uint8_t* ihdr = p + 8;
    put32(ihdr, 13);
    std::memcpy(ihdr + 4, "IHDR", 4);
    put32(ihdr + 8, static_cast<std::uint32_t>(w));
    put32(ihdr + 12, static_cast<std::uint32_t>(h));
    ihdr[16] = 8;                        // bits per channel
    ihdr[17] = alpha ? 6 : 2;            // RGBA or RGB
    ihdr[18] = ihdr[19] = ihdr[20] = 0;  // deflate, adaptive filtering, not interlaced
    put32(ihdr + 21, chunkCRC(ihdr + 4, 13));
}

// The image data chunk around the `compressed` bytes that follow its 8-byte head at `idat`, and IEND; the file
// ends there.
std::optional<NSData> finish(NSData& file, std::size_t idat, std::size_t compressed) {
    if (compressed == 0 || compressed > 0x7FFFFFFF) return std::nullopt;
    file.resize(idat + 8 + compressed + 4 + 12);
    std::uint8_t* p = file.data() + idat;
    put32(p, static_cast<std::uint32_t>(compressed));
    std::memcpy(p + 4, "IDAT", 4);
    put32(p + 8 + compressed, chunkCRC(p + 4, compressed));
    std::uint8_t* iend = p + 12 + compressed;
    put32(iend, 0);
    std::memcpy(iend + 4, "IEND", 4);
    put32(iend + 8, chunkCRC(iend + 4, 0));
    return std::move(file);
}

// Rows in straight colour, each less the row above (`above` holds the row before `first`, zeros for the
// first row), into `out`; `current` is room for one row.
void filterRows(const CGImage& image, std::size_t first, std::size_t count, bool alpha, std::uint8_t* out,
                std::uint8_t*& current, std::uint8_t*& above) {
    const std::size_t w = static_cast<std::size_t>(image.width()), rowBytes = w * (alpha ? 4 : 3);
    for (std::size_t y = first; y < first + count; ++y) {
        straightRow(image.pixels() + y * w, w, alpha, current);
        out[0] = kFilterUp;
        subtractRows(out + 1, current, above, rowBytes);
        out += rowBytes + 1;
        std::swap(current, above);
    }
}

// Level 1: batches of rows through the ISA-L stream, each small enough to stay in the cache and in the
// thread's kept scratch. Null when it fails.
constexpr std::size_t kBatchBytes = 256 * 1024;
std::optional<NSData> writeFast(const CGImage& image, bool alpha) {
    // On the heap: the stream's state (tens of kilobytes) in thread-local storage would be zeroed for every
    // thread the program starts, whether it ever writes a picture or not.
    thread_local std::unique_ptr<FastCompressor> kept;
    if (!kept) kept = std::make_unique<FastCompressor>();
    FastCompressor& fast = *kept;
    thread_local Scratch scratch;
    const std::size_t w = static_cast<std::size_t>(image.width()), h = static_cast<std::size_t>(image.height());
    const std::size_t rowBytes = w * (alpha ? 4 : 3);
    const std::size_t rowsPerBatch = std::max<std::size_t>(1, kBatchBytes / (rowBytes + 1));
    std::uint8_t* batch = scratch.get(rowsPerBatch * (rowBytes + 1) + 2 * rowBytes);
    std::uint8_t* current = batch + rowsPerBatch * (rowBytes + 1);
    std::uint8_t* above = current + rowBytes;
    std::memset(above, 0, rowBytes);

    NSData file(kHeadBytes + 8);
    putHead(file.data(), w, h, alpha);
    fast.begin(file.size());
    bool ok = true;
    for (std::size_t y = 0; y < h && ok; y += rowsPerBatch) {
        const std::size_t rows = std::min(rowsPerBatch, h - y);
        filterRows(image, y, rows, alpha, batch, current, above);
        ok = fast.add(batch, rows * (rowBytes + 1), y + rows == h, file);
    }
    scratch.done();
    if (!ok) return std::nullopt;
    return finish(file, kHeadBytes, fast.written - kHeadBytes - 8);
}

}  // namespace

std::optional<NSData> write(const CGImage& image, int level) {
    thread_local Compressor compressor;
    thread_local Scratch scratch;
    level = std::clamp(level, 0, 12);
    const bool alpha = image.hasAlpha();
    if (level == 1) {
        if (auto file = writeFast(image, alpha)) return file;
        level = 0;  // stored, which always fits
    }
    const std::size_t w = static_cast<std::size_t>(image.width()), h = static_cast<std::size_t>(image.height());
    const std::size_t channels = alpha ? 4 : 3, rowBytes = w * channels, rawSize = h * (rowBytes + 1);

    // The whole filtered image, then two row buffers.
    std::uint8_t* raw = scratch.get(rawSize + 2 * rowBytes);
    std::uint8_t* current = raw + rawSize;
    std::uint8_t* above = current + rowBytes;
    std::memset(above, 0, rowBytes);
    filterRows(image, 0, h, alpha, raw, current, above);

    auto* compressorAtLevel = compressor.at(level);
    if (!compressorAtLevel) {
        scratch.done();
        return std::nullopt;
    }
    const std::size_t bound = libdeflate_zlib_compress_bound(compressorAtLevel, rawSize);
    NSData file(kHeadBytes + 8 + bound);
    putHead(file.data(), w, h, alpha);
    std::size_t compressed = libdeflate_zlib_compress(compressorAtLevel, raw, rawSize, file.data() + kHeadBytes + 8, bound);
    scratch.done();
    return finish(file, kHeadBytes, compressed);
}

std::shared_ptr<const CGImage> readPlain(const std::uint8_t* data, std::size_t size, ImageIO::DecodeWork* work) {
    if (!data || size < 8 + 25 || std::memcmp(data, kSignature, 8) != 0) return nullptr;
    // The header.
    const std::uint8_t* ihdr = data + 8;
    if (read32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0 || read32(ihdr + 21) != chunkCRC(ihdr + 4, 13))
        return nullptr;
    const std::uint32_t w = read32(ihdr + 8), h = read32(ihdr + 12);
    const std::uint8_t depth = ihdr[16], colorType = ihdr[17];
    if (depth != 8 || (colorType != 2 && colorType != 6) || ihdr[18] != 0 || ihdr[19] != 0 || ihdr[20] != 0) return nullptr;
    if (!CGImage::dimensionsAllowed(w, h)) return nullptr;
    const bool alpha = colorType == 6;
    const std::size_t channels = alpha ? 4 : 3, rowBytes = std::size_t(w) * channels, rawSize = std::size_t(h) * (rowBytes + 1);

    // The chunks up to IEND: image data in consecutive IDATs; other critical chunks, a transparency key or
    // anything out of shape are left to libpng. Image data in more than one chunk is joined as the chunks come
    // (a file may hold a great many of them).
    thread_local Decompressor decompressor;
    thread_local Scratch joined, inflated;
    if (!decompressor.d) return nullptr;
    struct JoinedDone {
        ~JoinedDone() { joined.done(); }
    } joinedDone;
    const std::uint8_t* stream = nullptr;
    std::size_t streamLength = 0, idats = 0;
    bool idatsEnded = false, ended = false;
    std::size_t pixelsEnd = 0;  // the bytes up to the end of the last image data: what the pixels cost to read
    for (std::size_t pos = 8 + 25; pos + 12 <= size;) {
        const std::uint32_t length = read32(data + pos);
        const std::uint8_t* type = data + pos + 4;
        if (length > 0x7FFFFFFF || length > size - pos - 12) return nullptr;
        // Past the budget before its pixels: left to libpng, which stops at the same place.
        if (work && !idatsEnded && static_cast<std::int64_t>(pos) > work->left()) return nullptr;
        const std::uint32_t kind = read32(type);
        const bool critical = (type[0] & 0x20) == 0;
        if (kind == kIDAT) {
            if (idatsEnded || read32(type + 4 + length) != chunkCRC(type, length)) return nullptr;
            if (idats == 0) {
                stream = type + 4;
            } else {
                if (idats == 1) {
                    std::uint8_t* room = joined.get(size);
                    std::memcpy(room, stream, streamLength);
                    stream = room;
                }
                std::memcpy(joined.data() + streamLength, type + 4, length);
            }
            streamLength += length;
            ++idats;
            pixelsEnd = pos + 12 + length;
        } else {
            if (idats > 0) idatsEnded = true;
            if (kind == kIEND) {
                ended = true;
                break;
            }
            if (critical || kind == kTRNS) return nullptr;
        }
        pos += 12 + length;
    }
    if (!ended || idats == 0) return nullptr;
    // Spent only once the picture is read: a file this reader gives up on goes to libpng, which counts its
    // bytes itself.
    if (work && static_cast<std::int64_t>(pixelsEnd) > work->left()) return nullptr;

    // One more row of zeros after the image: the row above the first.
    std::uint8_t* raw = inflated.get(rawSize + rowBytes);
    std::uint8_t* zeros = raw + rawSize;
    std::memset(zeros, 0, rowBytes);
    bool ok = libdeflate_zlib_decompress(decompressor.d, stream, streamLength, raw, rawSize, nullptr) == LIBDEFLATE_SUCCESS;
    std::vector<std::uint32_t> pixels;
    if (ok) {
        pixels = pixelbuffers::take(std::size_t(w) * h, false);
        const std::uint8_t* prior = zeros;
        for (std::size_t y = 0; y < h && ok; ++y) {
            std::uint8_t* row = raw + y * (rowBytes + 1);
            if (alpha && row[0] == kFilterUp) {
                unfilterUpToPremultipliedWords(row + 1, prior, w, pixels.data() + y * w);
            } else {
                ok = unfilter(row[0], row + 1, prior, rowBytes, channels);
                if (ok) wordRow(row + 1, w, alpha, pixels.data() + y * w);
            }
            prior = row + 1;
        }
    }
    inflated.done();
    if (!ok) {
        pixelbuffers::give(std::move(pixels));
        return nullptr;
    }
    if (work) work->spend(static_cast<std::int64_t>(pixelsEnd));
    return CGImage::create(static_cast<int>(w), static_cast<int>(h), std::move(pixels), alpha);
}

std::shared_ptr<const CGImage> read(const std::uint8_t* data, std::size_t size, ImageIO::DecodeWork* work) {
    if (auto plain = readPlain(data, size, work)) return plain;
    return readWithLibpng(data, size, work);
}

bool readSize(const std::uint8_t* data, std::size_t size, std::uint32_t* width, std::uint32_t* height) {
    if (!data || size < 24 || std::memcmp(data, kSignature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
    if (width) *width = read32(data + 16);
    if (height) *height = read32(data + 20);
    return true;
}

namespace {

// A palette of 256 colours, the largest chunk read into memory.
constexpr png_alloc_size_t kLargestHeldChunk = 3 * 256;

// Reads the file's head and sets libpng's transformations to 8-bit B, G, R, A bytes (one ARGB word in memory),
// alpha straight; whether the picture has transparency. Called after the caller's setjmp: libpng may jump.
bool readHeadAsWords(PngState& s, png_uint_32& w, png_uint_32& h) {
    png_set_read_fn(s.png, &s, pngRead);
    png_set_user_limits(s.png, CGImage::kMaxDimension, CGImage::kMaxDimension);
    // Only the chunks that make the pixels are read (IHDR, PLTE, tRNS, IDAT, IEND); every other one is skipped
    // as it comes, before the image data or after it. By default libpng would inflate compressed text (a few KB
    // of it to megabytes) and keep it, with profiles and whatever else a file packs.
    png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    // No chunk is kept for later (libpng's count: 1 keeps none, 0 would be no limit), and none held is larger
    // than a palette: a longer ancillary chunk is skipped with a warning, a longer critical one is damage.
    png_set_chunk_cache_max(s.png, 1);
    png_set_chunk_malloc_max(s.png, kLargestHeldChunk);
    png_read_info(s.png, s.info);
    int depth = 0, colorType = 0;
    png_get_IHDR(s.png, s.info, &w, &h, &depth, &colorType, nullptr, nullptr, nullptr);
    if (!CGImage::dimensionsAllowed(w, h)) png_error(s.png, "image too large");
    bool trns = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
    if (trns) png_set_tRNS_to_alpha(s.png);
    if (depth == 16) png_set_strip_16(s.png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(s.png);
    png_set_bgr(s.png);
    const bool alpha = trns || (colorType & PNG_COLOR_MASK_ALPHA);
    if (!alpha) png_set_filler(s.png, 0xFF, PNG_FILLER_AFTER);
    return alpha;
}

// A libpng reading of `data` in a heap state whose address stays fixed; null when libpng cannot start.
std::unique_ptr<PngState> startLibpng(const std::uint8_t* data, std::size_t size, ImageIO::DecodeWork* work) {
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return nullptr;
    auto state = std::make_unique<PngState>();
    state->data = data;
    state->size = size;
    state->work = work;
    state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!state->png) return nullptr;
    state->info = png_create_info_struct(state->png);
    if (!state->info) {
        png_destroy_read_struct(&state->png, nullptr, nullptr);
        return nullptr;
    }
    return state;
}

}  // namespace

std::shared_ptr<const CGImage> readReduced(const std::uint8_t* data, std::size_t size, int step, ImageIO::DecodeWork* work) {
    step = std::min(step, SquareSums::kMaxStep);
    if (step <= 1) return read(data, size, work);
    auto state = startLibpng(data, size, work);
    if (!state) return nullptr;
    PngState* const s = state.get();
    // On the heap with the state, for the jump back: the row read and the sums of its squares.
    struct Rows {
        std::vector<std::uint32_t> row;
        SquareSums sums;
    };
    auto held = std::make_unique<Rows>();
    std::vector<std::uint32_t>& row = held->row;
    SquareSums& sums = held->sums;
    if (setjmp(png_jmpbuf(s->png))) {
        png_destroy_read_struct(&s->png, &s->info, nullptr);
        if (!s->rowsDone) {
            pixelbuffers::give(std::move(s->pixels));
            return nullptr;
        }
        return CGImage::create(s->width, s->height, std::move(s->pixels), s->alpha);
    }
    png_uint_32 w = 0, h = 0;
    s->alpha = readHeadAsWords(*s, w, h);
    const bool interlaced = png_get_interlace_type(s->png, s->info) == PNG_INTERLACE_ADAM7;
    png_read_update_info(s->png, s->info);
    if (png_get_rowbytes(s->png, s->info) != std::size_t(w) * 4) png_error(s->png, "unexpected row size");
    const std::size_t k = static_cast<std::size_t>(step);
    const std::size_t outW = (w + k - 1) / k, outH = (h + k - 1) / k;
    s->width = static_cast<int>(outW);
    s->height = static_cast<int>(outH);
    s->pixels = pixelbuffers::take(outW * outH, false);  // every pixel is written
    row.resize(w);
    auto* bytes = reinterpret_cast<png_bytep>(row.data());
    // The squares of result row Y: k rows (fewer at the bottom) of k columns (fewer at the right).
    auto putAverages = [&](std::size_t Y, std::size_t sumsRow) {
        const std::size_t rowsIn = std::min(k, h - Y * k);
        std::uint32_t* out = s->pixels.data() + Y * outW;
        for (std::size_t X = 0; X < outW; ++X)
            out[X] = sums.average(X, sumsRow, static_cast<std::uint32_t>(rowsIn * std::min(k, w - X * k)));
    };
    if (interlaced) {
        // The passes come as small pictures of their own, each pixel added to the square it lies in: the sums of
        // every square are held until the last pass.
        sums.reset(outW, outH);
        for (int pass = 0; pass < 7; ++pass) {
            const png_uint_32 cols = PNG_PASS_COLS(w, pass), rows = PNG_PASS_ROWS(h, pass);
            if (cols == 0 || rows == 0) continue;
            for (png_uint_32 i = 0; i < rows; ++i) {
                png_read_row(s->png, bytes, nullptr);
                if (s->alpha) premultiplyRow(row.data(), cols);
                const std::size_t Y = PNG_ROW_FROM_PASS_ROW(i, pass) / k;
                for (png_uint_32 j = 0; j < cols; ++j) sums.add(PNG_COL_FROM_PASS_COL(j, pass) / k, Y, row[j]);
            }
        }
        for (std::size_t Y = 0; Y < outH; ++Y) putAverages(Y, Y);
    } else {
        sums.reset(outW, 1);
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(s->png, bytes, nullptr);
            if (s->alpha) premultiplyRow(row.data(), w);
            for (std::size_t x = 0; x < w; ++x) sums.add(x / k, 0, row[x]);
            if ((y + 1) % k != 0 && y + 1 != h) continue;
            putAverages(y / k, 0);
            sums.clear();
        }
    }
    s->rowsDone = true;
    png_read_end(s->png, nullptr);
    png_destroy_read_struct(&s->png, &s->info, nullptr);
    return CGImage::create(s->width, s->height, std::move(s->pixels), s->alpha);
}

std::shared_ptr<const CGImage> readWithLibpng(const std::uint8_t* data, std::size_t size, ImageIO::DecodeWork* work) {
    auto state = startLibpng(data, size, work);
    if (!state) return nullptr;
    PngState* const s = state.get();
    if (setjmp(png_jmpbuf(s->png))) {
        png_destroy_read_struct(&s->png, &s->info, nullptr);
        if (!s->rowsDone) {
            pixelbuffers::give(std::move(s->pixels));
            return nullptr;
        }
        // Damage after the pixels (a bad trailing chunk) keeps the picture.
        return CGImage::create(s->width, s->height, std::move(s->pixels), s->alpha);
    }
    png_uint_32 w = 0, h = 0;
    s->alpha = readHeadAsWords(*s, w, h);
    png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);
    if (png_get_rowbytes(s->png, s->info) != std::size_t(w) * 4) png_error(s->png, "unexpected row size");
    s->width = static_cast<int>(w);
    s->height = static_cast<int>(h);
    s->pixels = pixelbuffers::take(std::size_t(w) * h, false);  // every row is written
    s->rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) s->rows[y] = reinterpret_cast<png_bytep>(s->pixels.data() + std::size_t(y) * w);
    png_read_image(s->png, s->rows.data());
    if (s->alpha) premultiplyRow(s->pixels.data(), s->pixels.size());
    s->rowsDone = true;
    png_read_end(s->png, nullptr);
    png_destroy_read_struct(&s->png, &s->info, nullptr);
    return CGImage::create(s->width, s->height, std::move(s->pixels), s->alpha);
}

}  // namespace pngfile
