#pragma once
// Picture files for the decoding tests: written by libjpeg, libpng and giflib as ordinary writers make them, or by
// hand in the shapes that cost decoders the most (many scans, clear codes, chunks, segments).
#include <gif_lib.h>
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "GifWriter.h"
#include "GraphicsTestSupport.h"
#include "PngWriter.h"
#include "foundation/Value.h"
#include "graphics/ImageIO.h"
#include "graphics/UIImage.h"

namespace gtest_graphics {

inline void put16le(NSData& d, int v) {
    d.push_back(static_cast<std::uint8_t>(v & 0xFF));
    d.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

inline void put16be(NSData& d, int v) {
    d.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    d.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

inline void put32be(NSData& d, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A PNG chunk: its length, type, body and checksum.
inline void putChunk(NSData& d, const char* type, const NSData& body) {
    put32be(d, static_cast<std::uint32_t>(body.size()));
    const std::size_t start = d.size();
    d.insert(d.end(), type, type + 4);
    d.insert(d.end(), body.begin(), body.end());
    put32be(d, static_cast<std::uint32_t>(crc32(0, d.data() + start, static_cast<uInt>(4 + body.size()))));
}


// Bits of entropy-coded data, most significant first, with 0xFF bytes stuffed.
class BitWriter {
public:
    explicit BitWriter(NSData& out) : out_(out) {}
    void put(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            byte_ = static_cast<std::uint8_t>((byte_ << 1) | ((value >> i) & 1));
            if (++filled_ == 8) {
                out_.push_back(byte_);
                if (byte_ == 0xFF) out_.push_back(0);
                byte_ = 0;
                filled_ = 0;
            }
        }
    }
    void flush() {
        while (filled_ != 0) put(1, 1);
    }

private:
    NSData& out_;
    std::uint8_t byte_ = 0;
    int filled_ = 0;
};

// One scan of a JPEG written by hand: its component (from 1), its band of coefficients and its bits (a first scan
// has ah 0; a refinement gives bit al of coefficients known down to bit ah).
struct HandScan {
    int component, from, to, ah, al;
};

// A progressive JPEG written by hand with these scans: grey, or of full-resolution components (4:4:4 colour),
// every block zero: the DC scans a code or a bit a block, the AC scans runs of empty blocks. Each scan is a few
// bytes, and each visits every block of its component.
inline NSData handJPEG(int width, int height, int components, const std::vector<HandScan>& scans) {
    NSData d = {0xFF, 0xD8};
    d.insert(d.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
    d.insert(d.end(), 64, 1);
    d.insert(d.end(), {0xFF, 0xC2, 0x00, static_cast<std::uint8_t>(8 + 3 * components), 0x08});
    put16be(d, height);
    put16be(d, width);
    d.push_back(static_cast<std::uint8_t>(components));
    for (int c = 1; c <= components; ++c) d.insert(d.end(), {static_cast<std::uint8_t>(c), 0x11, 0x00});
    // DC table: one code, "0", for category 0. AC table: end-of-band runs EOB0 to EOB14, 4-bit codes 0 to 14.
    d.insert(d.end(), {0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
    d.insert(d.end(), {0xFF, 0xC4, 0x00, 0x22, 0x10, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    for (int r = 0; r <= 14; ++r) d.push_back(static_cast<std::uint8_t>(r << 4));
    const std::uint32_t blocks = static_cast<std::uint32_t>(((width + 7) / 8) * ((height + 7) / 8));
    for (const HandScan& scan : scans) {
        d.insert(d.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, static_cast<std::uint8_t>(scan.component), 0x00});
        d.insert(d.end(), {static_cast<std::uint8_t>(scan.from), static_cast<std::uint8_t>(scan.to),
                           static_cast<std::uint8_t>((scan.ah << 4) | scan.al)});
        BitWriter bits(d);
        if (scan.from == 0) {
            // A first DC scan: category 0 a block; a refinement: the bit of each block.
            for (std::uint32_t b = 0; b < blocks; ++b) bits.put(0, 1);
        } else {
            for (std::uint32_t left = blocks; left > 0;) {
                const std::uint32_t run = std::min<std::uint32_t>(left, 32767);
                const int r = static_cast<int>(std::floor(std::log2(run)));
                bits.put(static_cast<std::uint32_t>(r), 4);
                bits.put(run - (1u << r), r);
                left -= run;
            }
        }
        bits.flush();
    }
    d.insert(d.end(), {0xFF, 0xD9});
    return d;
}

// A progressive JPEG of `scans` scans a component, written by hand: a DC scan, then AC scans of one coefficient
// each (a first scan and its successive refinements).
inline NSData progressiveJPEG(int width, int height, int scans, int components = 1) {
    std::vector<HandScan> script;
    auto scan = [&](int band, int ah, int al) {
        for (int c = 1; c <= components; ++c) script.push_back({c, band, band, ah, al});
    };
    scan(0, 0, 0);
    int made = 1;
    for (int band = 1; band <= 63 && made < scans; ++band) {
        scan(band, 0, 7);
        ++made;
        for (int al = 6; al >= 0 && made < scans; --al, ++made) scan(band, al + 1, al);
    }
    return handJPEG(width, height, components, script);
}

// An RGBA PNG of zeros (transparent), compressed a row at a time: a fraction of a percent of its pixels' size.
// Cut after `dataBytes` of its compressed data when given.
inline NSData transparentPNG(int width, int height, std::size_t dataBytes = 0) {
    std::string compressed;
    z_stream zs{};
    deflateInit(&zs, 9);
    const std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4 + 1, 0);
    std::vector<std::uint8_t> out(1 << 16);
    for (int y = 0; y < height; ++y) {
        zs.next_in = const_cast<Bytef*>(row.data());
        zs.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        do {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            deflate(&zs, flush);
            compressed.append(reinterpret_cast<char*>(out.data()), out.size() - zs.avail_out);
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    if (dataBytes) compressed.resize(std::min(dataBytes, compressed.size()));
    NSData d = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    NSData header;
    put32be(header, static_cast<std::uint32_t>(width));
    put32be(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});
    putChunk(d, "IHDR", header);
    putChunk(d, "IDAT", NSData(compressed.begin(), compressed.end()));
    if (!dataBytes) putChunk(d, "IEND", {});
    return d;
}

// The file with `count` copies of a chunk inserted after its header chunk, before the image data.
inline NSData withChunksAfterHeader(const NSData& png, const char* type, const NSData& body, std::size_t count) {
    NSData chunk;
    putChunk(chunk, type, body);
    constexpr std::size_t kHeaderEnd = 8 + 25;
    NSData d(png.begin(), png.begin() + kHeaderEnd);
    d.reserve(png.size() + count * chunk.size());
    for (std::size_t i = 0; i < count; ++i) d.insert(d.end(), chunk.begin(), chunk.end());
    d.insert(d.end(), png.begin() + kHeaderEnd, png.end());
    return d;
}

// A zTXt chunk's body: 8 KB whose text inflates to 8 MiB.
inline const NSData& compressedTextBody() {
    static const NSData body = [] {
        const std::vector<std::uint8_t> text(std::size_t(8) << 20, 'a');
        uLongf size = compressBound(static_cast<uLong>(text.size()));
        std::vector<std::uint8_t> packed(size);
        compress2(packed.data(), &size, text.data(), static_cast<uLong>(text.size()), 9);
        NSData d = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
        d.insert(d.end(), packed.begin(), packed.begin() + static_cast<long>(size));
        return d;
    }();
    return body;
}

// A JPEG segment: its marker, its length and its body.
inline NSData segment(std::uint8_t marker, const NSData& body) {
    NSData d = {0xFF, marker};
    put16be(d, static_cast<int>(body.size() + 2));
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

// An APP1 body of EXIF data: a little-endian TIFF header and, for an orientation, one entry that gives it.
inline NSData exifBody(int orientation) {
    NSData d = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    if (orientation == 0) return d;  // 14 bytes: the header alone
    d.insert(d.end(), {1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0, 0});
    return d;
}

// The file with segments inserted after its start marker.
inline NSData withSegmentsAfterStart(const NSData& jpeg, const std::vector<NSData>& segments) {
    NSData d(jpeg.begin(), jpeg.begin() + 2);
    for (const auto& s : segments) d.insert(d.end(), s.begin(), s.end());
    d.insert(d.end(), jpeg.begin() + 2, jpeg.end());
    return d;
}

inline ImageIO::DecodeLimits limitsOf(int fitWidth, int fitHeight, std::int64_t maxPixels) {
    ImageIO::DecodeLimits limits;
    limits.fitWidth = fitWidth;
    limits.fitHeight = fitHeight;
    limits.maxPixels = maxPixels;
    return limits;
}

// GIF data in blocks of at most 255 bytes, ended by an empty one.
inline void putGifBlocks(NSData& d, const std::vector<std::uint8_t>& data) {
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        d.push_back(static_cast<std::uint8_t>(n));
        d.insert(d.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
    }
    d.push_back(0);
}

// A GIF of one width × height frame around LZW data written by hand, in a palette of 2^minimumCodeSize colours
// (gifPalette).
inline NSData handGif(int width, int height, int minimumCodeSize, const std::vector<std::uint8_t>& data) {
    NSData d = {'G', 'I', 'F', '8', '9', 'a'};
    put16le(d, width);
    put16le(d, height);
    const int bits = std::max(minimumCodeSize, 1);
    d.insert(d.end(), {static_cast<std::uint8_t>(0x80 | (bits - 1) << 4 | (bits - 1)), 0, 0});
    for (const GifColorType& c : gifPalette(1 << bits)) d.insert(d.end(), {c.Red, c.Green, c.Blue});
    d.push_back(0x2C);
    for (int v : {0, 0, width, height}) put16le(d, v);
    d.insert(d.end(), {0x00, static_cast<std::uint8_t>(minimumCodeSize)});
    putGifBlocks(d, data);
    d.push_back(0x3B);
    return d;
}

// A GIF of one pixel whose frame holds `dataBytes` of LZW clear codes before its one pixel: codes of 3 bits, eight
// of them in every three bytes (0x24 0x49 0x92), then clear, colour 0 and end.
inline NSData clearCodeGIF(std::size_t dataBytes, int side = 1) {
    NSData d = {'G', 'I', 'F', '8', '9', 'a'};
    put16le(d, side);
    put16le(d, side);
    d.insert(d.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // two colours: black, white
    d.insert(d.end(), {0x2C, 0, 0, 0, 0});
    put16le(d, side);
    put16le(d, side);
    d.insert(d.end(), {0x00, 0x02});
    std::vector<std::uint8_t> codes(dataBytes / 3 * 3);
    for (std::size_t i = 0; i < codes.size(); i += 3) codes[i] = 0x24, codes[i + 1] = 0x49, codes[i + 2] = 0x92;
    codes.insert(codes.end(), {0x44, 0x01});
    putGifBlocks(d, codes);
    d.push_back(0x3B);
    return d;
}

// A GIF as the least compressing writers make it: every pixel its own 9-bit code, and a clear code after every 254
// of them, before the code table would grow to 10 bits. A palette of 256 greys.
inline NSData uncompressedGIF(int width, int height, const std::vector<std::uint8_t>& indexes) {
    NSData d = {'G', 'I', 'F', '8', '9', 'a'};
    put16le(d, width);
    put16le(d, height);
    d.insert(d.end(), {0xF7, 0, 0});
    for (int i = 0; i < 256; ++i) d.insert(d.end(), 3, static_cast<std::uint8_t>(i));
    d.push_back(0x2C);
    for (int v : {0, 0, width, height}) put16le(d, v);
    d.insert(d.end(), {0x00, 0x08});
    std::vector<std::uint8_t> codes;
    std::uint32_t bits = 0;
    int held = 0;
    auto put = [&](std::uint32_t code) {
        bits |= code << held;
        for (held += 9; held >= 8; held -= 8, bits >>= 8) codes.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    };
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        if (i % 254 == 0) put(256);
        put(indexes[i]);
    }
    put(257);
    if (held > 0) codes.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    putGifBlocks(d, codes);
    d.push_back(0x3B);
    return d;
}

// A photograph-like picture: smooth colours over the whole of it.
inline RGBA photoColour(int x, int y, int width, int height) {
    const double fx = x / double(width), fy = y / double(height);
    return RGBA{static_cast<std::uint8_t>(127 + 120 * std::sin(6 * fx + 2 * fy)),
                static_cast<std::uint8_t>(127 + 120 * std::cos(5 * fy - 3 * fx)),
                static_cast<std::uint8_t>(255 * fx * fy), 255};
}

// How a test JPEG is written by libjpeg.
struct JpegLayout {
    bool progressive = false;  // in libjpeg's simple script: ten scans in colour, 18 in CMYK
    bool cmyk = false;         // inverted, as Adobe's tools write it
    bool arithmetic = false;   // arithmetic coding instead of Huffman's
    bool noise = false;        // random pixels instead of the photograph's smooth colours
    int quality = 90;
    std::vector<jpeg_scan_info> script;    // a scan script of its own
    std::function<void(int y, std::uint8_t* rgb)> row;  // row y's RGB bytes, instead of the photograph's
};

// A photograph-like JPEG (or one of noise) written by libjpeg in that layout.
inline NSData writeJPEG(int width, int height, const JpegLayout& layout) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = layout.cmyk ? 4 : 3;
    cinfo.in_color_space = layout.cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, layout.quality, TRUE);
    if (layout.progressive) jpeg_simple_progression(&cinfo);
    if (!layout.script.empty()) {
        cinfo.scan_info = layout.script.data();
        cinfo.num_scans = static_cast<int>(layout.script.size());
    }
    cinfo.arith_code = layout.arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(std::size_t(width) * cinfo.input_components);
    std::uint32_t random = 12345;
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        if (layout.row) layout.row(y, row.data());
        for (int x = 0; x < width && !layout.row; ++x) {
            RGBA c = photoColour(x, y, width, height);
            if (layout.noise) {
                random = random * 1103515245u + 12345u;
                c = RGBA{static_cast<std::uint8_t>(random >> 24), static_cast<std::uint8_t>(random >> 16),
                         static_cast<std::uint8_t>(random >> 8), 255};
            }
            std::uint8_t* p = row.data() + std::size_t(x) * cinfo.input_components;
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
            if (layout.cmyk) p[3] = 255;
        }
        JSAMPROW rows = row.data();
        jpeg_write_scanlines(&cinfo, &rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    NSData d(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return d;
}

inline NSData photoJPEG(int width, int height, bool progressive, bool cmyk = false) {
    JpegLayout layout;
    layout.progressive = progressive;
    layout.cmyk = cmyk;
    return writeJPEG(width, height, layout);
}

// A scan script for libjpeg: DC in `dcBits` scans, then each component's AC coefficients in `bands` bands, each in
// `acBits` scans (a first one and its refinements).
inline std::vector<jpeg_scan_info> scanScript(int components, int dcBits, int bands, int acBits) {
    std::vector<jpeg_scan_info> script;
    auto add = [&](std::vector<int> comps, int from, int to, int ah, int al) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = static_cast<int>(comps.size());
        for (std::size_t i = 0; i < comps.size(); ++i) scan.component_index[i] = comps[i];
        scan.Ss = from, scan.Se = to, scan.Ah = ah, scan.Al = al;
        script.push_back(scan);
    };
    std::vector<int> all;
    for (int c = 0; c < components; ++c) all.push_back(c);
    add(all, 0, 0, 0, dcBits - 1);
    for (int bit = dcBits - 2; bit >= 0; --bit) add(all, 0, 0, bit + 1, bit);
    for (int c = 0; c < components; ++c)
        for (int b = 0; b < bands; ++b) {
            const int from = 1 + 63 * b / bands, to = 63 * (b + 1) / bands;
            add({c}, from, to, 0, acBits - 1);
            for (int bit = acBits - 2; bit >= 0; --bit) add({c}, from, to, bit + 1, bit);
        }
    return script;
}

struct Picture {
    const char* name;
    NSData data;
};

// Ordinary pictures (600 × 400 unless asked) of every kind and layout the decoders take, among them those that cost them the
// most for their size: a GIF without compression, a PNG of noise in 16 bits a channel (8 bytes a pixel).
inline std::vector<Picture> ordinaryPictures(int w = 600, int h = 400) {
    auto photo = UIImage::imageWithCGImage(makeBitmap(w, h, [&](int x, int y) { return photoColour(x, y, w, h); }));
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4), noise(std::size_t(w) * h * 8), indexes(std::size_t(w) * h);
    std::uint32_t random = 12345;
    for (auto& byte : noise) byte = static_cast<std::uint8_t>((random = random * 1103515245u + 12345u) >> 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const RGBA c = photoColour(x, y, w, h);
            std::uint8_t* p = rgba.data() + (std::size_t(y) * w + x) * 4;
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
            indexes[std::size_t(y) * w + x] = static_cast<std::uint8_t>(std::abs(x - w / 2) < w / 6 && std::abs(y - h / 2) < h / 4
                                                                            ? 3
                                                                            : (x / 40 + y / 40) % 3);
        }
    PngLayout interlaced, deep;
    interlaced.interlaced = true;
    deep.bitDepth = 16;
    GifFrame frame{indexes, 0, DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR};
    GifFrame interlacedFrame = frame;
    interlacedFrame.interlaced = true;
    std::vector<std::uint8_t> greys(indexes.size());
    for (std::size_t i = 0; i < greys.size(); ++i) greys[i] = rgba[4 * i];
    return {
        {"PNG", *UIImagePNGRepresentation(photo)},
        {"interlaced PNG", encodeWithLibpng(w, h, interlaced, rgba, std::size_t(w) * 4)},
        {"PNG of noise in 16 bits", encodeWithLibpng(w, h, deep, noise, std::size_t(w) * 8)},
        {"JPEG", photoJPEG(w, h, false)},
        {"progressive JPEG", photoJPEG(w, h, true)},
        {"progressive JPEG in CMYK", photoJPEG(w, h, true, true)},
        {"GIF", makeGif(w, h, {frame})},
        {"interlaced GIF", makeGif(w, h, {interlacedFrame})},
        {"GIF without compression", uncompressedGIF(w, h, greys)},
    };
}

}  // namespace gtest_graphics
