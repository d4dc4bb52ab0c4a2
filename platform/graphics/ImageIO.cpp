// The decoders report failure through setjmp/longjmp (libpng, libjpeg). Everything a decoder allocates
// lives in a heap state object whose address is fixed before setjmp, so a jump back loses nothing.
#include "graphics/ImageIO.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "foundation/Log.h"
#include "graphics/DecodeWork.h"
#include "graphics/GifLZW.h"
#include "graphics/PNGFile.h"
#include "graphics/PixelBuffers.h"
#include "graphics/SquareSums.h"

static_assert(std::endian::native == std::endian::little, "pixels are stored as little-endian ARGB words");

namespace ImageIO {

namespace {

// ---- JPEG ----

struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
    bool truncated = false;
};
[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void jpegEmit(j_common_ptr cinfo, int level) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    if (level < 0 && e->pub.msg_code == JWRN_JPEG_EOF) e->truncated = true;
}
void jpegOutput(j_common_ptr) {}

// Every scan of a progressive file visits every block of its components, however few bytes it has: a small file
// of many scans over a large picture would spin for minutes. libjpeg calls its progress monitor before each row of
// blocks a scan reads and each row it gives out; the work so far is counted there as each scan's blocks, each at
// the coefficients of its band and a block's own handling (a refinement goes over its whole band in every block,
// even in a run of empty ones), a scan's setting up besides, and the pixels given out.
// A scan that refines nothing (every coefficient of its band already known to the bit it gives) is refused: no
// writer makes one, and without it a file's scans are bounded by its components' coefficients and their bits.
constexpr std::int64_t kBlockWork = 8;     // a block's handling, in coefficients
constexpr std::int64_t kScanWork = 2048;  // a scan's setting up: its header, its tables
struct JpegProgress {
    jpeg_progress_mgr pub{};
    DecodeWork* work = nullptr;
    std::int64_t counted = 0;
    int scan = 0;                  // the scan being read
    std::int64_t scanWork = 0;     // its work, whole
    std::int64_t scansBefore = 0;  // the work of the scans before it
    bool barrenScan = false;       // a scan that refines nothing was met
    // For each component and coefficient, the lowest bit known so far (-1: none yet).
    std::int8_t known[MAX_COMPONENTS][DCTSIZE2];
};
std::int64_t jpegScanWork(const jpeg_decompress_struct& d) {
    std::int64_t blocks = 0;
    for (int i = 0; i < d.comps_in_scan; ++i)
        blocks += std::int64_t(d.cur_comp_info[i]->width_in_blocks) * d.cur_comp_info[i]->height_in_blocks;
    const int band = std::clamp(d.Se - d.Ss + 1, 1, DCTSIZE2);
    return kScanWork + blocks * (band + kBlockWork);
}
// Whether the scan just begun gives any coefficient a bit it did not have; the scan's bits are then known.
bool jpegScanRefines(JpegProgress& p, const jpeg_decompress_struct& d) {
    bool refines = false;
    const int from = std::clamp(d.Ss, 0, DCTSIZE2 - 1), to = std::clamp(d.Se, from, DCTSIZE2 - 1);
    for (int i = 0; i < d.comps_in_scan; ++i) {
        const int c = d.cur_comp_info[i]->component_index;
        if (c < 0 || c >= MAX_COMPONENTS) continue;
        for (int k = from; k <= to; ++k) {
            std::int8_t& bit = p.known[c][k];
            if (bit < 0 || d.Al < bit) {
                refines = true;
                bit = static_cast<std::int8_t>(d.Al);
            }
        }
    }
    return refines;
}
// The picture's samples: each component's at its own resolution, to whole blocks.
std::int64_t jpegSamples(const jpeg_decompress_struct& d) {
    std::int64_t blocks = 0;
    for (int i = 0; i < d.num_components; ++i) blocks += std::int64_t(d.comp_info[i].width_in_blocks) * d.comp_info[i].height_in_blocks;
    return 64 * blocks;
}
std::int64_t jpegWorkSoFar(JpegProgress& p, const jpeg_decompress_struct& d) {
    if (d.input_scan_number != p.scan) {
        // The scan before counts whole; one that went by between two calls (none does: libjpeg calls before each
        // step of its input) would count as a scan over every block of the picture.
        const int passed = std::max(0, d.input_scan_number - p.scan - 1);
        p.scansBefore += p.scanWork + passed * (kScanWork + jpegSamples(d) / DCTSIZE2 * (DCTSIZE2 + kBlockWork));
        p.scan = d.input_scan_number;
        p.scanWork = p.scan > 0 ? jpegScanWork(d) : 0;
        if (p.scan > 0 && !jpegScanRefines(p, d)) p.barrenScan = true;
    }
    std::int64_t work = p.scansBefore + std::int64_t(d.output_scanline) * d.output_width;
    if (p.scan > 0) {
        const std::int64_t rows = std::max<std::int64_t>(1, d.total_iMCU_rows);
        const std::int64_t row = std::min<std::int64_t>(d.input_iMCU_row, rows);
        work += kScanWork + (p.scanWork - kScanWork) * row / rows;
    }
    return work;
}
void jpegProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* progress = reinterpret_cast<JpegProgress*>(cinfo->progress);
    if (!progress->work) return;
    const std::int64_t now = jpegWorkSoFar(*progress, *reinterpret_cast<j_decompress_ptr>(cinfo));
    const bool within = now <= progress->counted || progress->work->spend(now - progress->counted);
    progress->counted = std::max(progress->counted, now);
    if (!within || progress->barrenScan) {
        cinfo->err->msg_code = JERR_BAD_SCAN_SCRIPT;
        cinfo->err->error_exit(cinfo);
    }
}

struct JpegDecodeState {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    JpegProgress progress{};
    DecodeWork work;
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint8_t> cmykRow;
    std::vector<std::uint8_t> exif;  // the first EXIF segment's body
    bool exifFound = false;
    bool created = false;
};

// One byte of a marker's body from libjpeg's source; false when the source would have to wait for more (never
// for a file in memory, whose source ends in a made-up end marker).
bool nextMarkerByte(j_decompress_ptr cinfo, std::uint8_t& byte) {
    jpeg_source_mgr* src = cinfo->src;
    if (src->bytes_in_buffer == 0 && !src->fill_input_buffer(cinfo)) return false;
    byte = *src->next_input_byte++;
    --src->bytes_in_buffer;
    return true;
}

// APP1 segments: the first that holds EXIF data is kept (a segment holds at most 64 KB), every other is skipped
// as it is read. libjpeg's own saving of markers appends each one by walking the list of those saved, so that a
// file of many small segments would cost their count squared.
constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
boolean readAPP1(j_decompress_ptr cinfo) {
    auto* s = static_cast<JpegDecodeState*>(cinfo->client_data);
    std::uint8_t high = 0, low = 0;
    if (!nextMarkerByte(cinfo, high) || !nextMarkerByte(cinfo, low)) return FALSE;
    long left = ((long(high) << 8) | low) - 2;
    if (left < 0) ERREXIT(cinfo, JERR_BAD_LENGTH);
    if (!s->exifFound) {
        // Its first bytes tell whether it is EXIF data; only then is the rest read.
        s->exif.clear();
        for (; left > 0 && s->exif.size() < sizeof kExifHeader; --left) {
            std::uint8_t byte = 0;
            if (!nextMarkerByte(cinfo, byte)) return FALSE;
            s->exif.push_back(byte);
        }
        s->exifFound = s->exif.size() == sizeof kExifHeader && std::memcmp(s->exif.data(), kExifHeader, sizeof kExifHeader) == 0;
        for (; s->exifFound && left > 0; --left) {
            std::uint8_t byte = 0;
            if (!nextMarkerByte(cinfo, byte)) return FALSE;
            s->exif.push_back(byte);
        }
    }
    if (left > 0) cinfo->src->skip_input_data(cinfo, left);
    return TRUE;
}

int exifOrientationFromMarker(const std::uint8_t* d, std::size_t n) {
    if (n < 14 || std::memcmp(d, kExifHeader, sizeof kExifHeader) != 0) return 1;
    d += 6;
    n -= 6;
    bool little;
    if (d[0] == 'I' && d[1] == 'I')
        little = true;
    else if (d[0] == 'M' && d[1] == 'M')
        little = false;
    else
        return 1;
    auto u16 = [&](std::size_t o) -> unsigned {
        return little ? d[o] | (d[o + 1] << 8) : (d[o] << 8) | d[o + 1];
    };
    auto u32 = [&](std::size_t o) -> std::uint32_t {
        return little ? std::uint32_t(d[o]) | (std::uint32_t(d[o + 1]) << 8) | (std::uint32_t(d[o + 2]) << 16) |
                            (std::uint32_t(d[o + 3]) << 24)
                      : (std::uint32_t(d[o]) << 24) | (std::uint32_t(d[o + 1]) << 16) | (std::uint32_t(d[o + 2]) << 8) |
                            std::uint32_t(d[o + 3]);
    };
    std::uint32_t ifd = u32(4);
    if (ifd + 2 > n) return 1;
    unsigned count = u16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        std::size_t e = ifd + 2 + std::size_t(i) * 12;
        if (e + 12 > n) break;
        if (u16(e) == 0x0112) {
            unsigned v = u16(e + 8);
            return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
        }
    }
    return 1;
}

std::vector<std::uint8_t> exifOrientationMarker(int orientation) {
    // "Exif\0\0", a little-endian TIFF header and one IFD with the orientation entry.
    std::vector<std::uint8_t> m = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                   0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(orientation), 0, 0, 0,
                                   0, 0, 0, 0};
    return m;
}

// ---- Limits ----

bool withinLimits(std::int64_t width, std::int64_t height, const DecodeLimits& limits) {
    return CGImage::dimensionsAllowed(width, height) && width * height <= limits.maxPixels;
}

// A picture of these dimensions is one the limits refuse, not a damaged one.
bool refusedForSize(std::int64_t width, std::int64_t height) { return width > 0 && height > 0; }

// The work a picture of `pixels` pixels in a file of `bytes` bytes may cost its decoder.
DecodeWork workFor(std::int64_t pixels, std::size_t bytes, const DecodeLimits& limits) {
    DecodeWork work(limits.fixedWork);
    work.allow(limits.workPerPixel * pixels);
    work.allow(limits.workPerByte * static_cast<std::int64_t>(bytes));
    return work;
}

// A reduced picture holds at most this many times the pixels it is shown on. One of the view's shape, reduced
// to the smallest size that still covers the view, always does (it is under twice the view each way); one much
// thinner or wider than its view is reduced further, though it then covers the view in one direction only.
constexpr std::int64_t kShownAreaFactor = 4;

std::int64_t allowedArea(const DecodeLimits& limits) {
    return kShownAreaFactor * limits.fitWidth * limits.fitHeight;
}

// The whole step that reduces a picture to the smallest size still covering the fit, or to less when that
// would pass the area it is shown on (1: its own size).
int reductionStep(std::int64_t width, std::int64_t height, const DecodeLimits& limits) {
    if (limits.fitWidth <= 0 || limits.fitHeight <= 0) return 1;
    const std::int64_t allowed = allowedArea(limits);
    auto area = [&](std::int64_t k) { return ((width + k - 1) / k) * ((height + k - 1) / k); };
    // No step below the square root of the area's ratio keeps within it: the search starts there.
    std::int64_t step = std::max<std::int64_t>(
        {1, std::min(width / limits.fitWidth, height / limits.fitHeight),
         static_cast<std::int64_t>(std::sqrt(static_cast<double>(width) * static_cast<double>(height) / static_cast<double>(allowed)))});
    while (step < SquareSums::kMaxStep && area(step) > allowed) ++step;
    return static_cast<int>(std::min<std::int64_t>(step, SquareSums::kMaxStep));
}

// The eighths libjpeg decodes a picture at: the fewest whose result still covers the fit, or fewer when that
// would pass the area it is shown on (down to one eighth, the least libjpeg decodes).
int jpegEighths(std::int64_t width, std::int64_t height, const DecodeLimits& limits) {
    if (limits.fitWidth <= 0 || limits.fitHeight <= 0) return 8;
    auto side = [](std::int64_t length, int m) { return (length * m + 7) / 8; };
    int m = 8;
    for (int e = 1; e < 8; ++e)
        if (side(width, e) >= limits.fitWidth && side(height, e) >= limits.fitHeight) {
            m = e;
            break;
        }
    while (m > 1 && side(width, m) * side(height, m) > allowedArea(limits)) --m;
    return m;
}

// ---- GIF ----

struct GifReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    DecodeWork* work;
};
// giflib reads a frame's compressed data a block of at most 255 bytes at a time: past the work a read comes
// short, which giflib takes for the end of the file.
int gifRead(GifFileType* gif, GifByteType* out, int len) {
    auto* r = static_cast<GifReader*>(gif->UserData);
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(len, 0)), r->size - r->pos);
    if (!r->work->spend(static_cast<std::int64_t>(n))) return 0;
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

// A frame's compressed data: the length of its blocks from the reader's place up to the empty one that ends them,
// counted until it passes `most` (the count stops there). Data much longer than the frame's pixels can need is refused before it
// is decompressed.
std::int64_t gifFrameDataLength(const GifReader& r, std::int64_t most) {
    std::int64_t length = 0;
    for (std::size_t at = r.pos; at < r.size && length <= most;) {
        const std::size_t block = r.data[at];
        if (block == 0) break;
        length += static_cast<std::int64_t>(block);
        at += 1 + block;
    }
    return length;
}

// The frame's next data block from giflib, for the LZW decoder.
bool gifNextBlock(void* context, const std::uint8_t** bytes, int* count) {
    GifByteType* block = nullptr;
    if (DGifGetCodeNext(static_cast<GifFileType*>(context), &block) == GIF_ERROR) return false;
    *bytes = block ? block + 1 : nullptr;
    *count = block ? block[0] : 0;
    return true;
}

}  // namespace

Format sniff(const std::uint8_t* d, std::size_t n) {
    if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::PNG;
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return Format::JPEG;
    if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) return Format::GIF;
    return Format::Unknown;
}

std::shared_ptr<const CGImage> decodePNG(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits,
                                         DecodeInfo* info) {
    if (info) *info = {};
    std::uint32_t w = 0, h = 0;
    if (!pngfile::readSize(data, size, &w, &h)) return nullptr;
    if (!withinLimits(w, h, limits)) {
        if (info) info->refused = refusedForSize(w, h);
        return nullptr;
    }
    if (info) *info = {static_cast<int>(w), static_cast<int>(h)};
    DecodeWork work = workFor(std::int64_t(w) * h, size, limits);
    const int step = reductionStep(w, h, limits);
    auto image = step > 1 ? pngfile::readReduced(data, size, step, &work) : pngfile::read(data, size, &work);
    if (!image && info) info->refused = work.exceeded();
    return image;
}

std::optional<NSData> encodePNG(const CGImage& image, int compressionLevel) { return pngfile::write(image, compressionLevel); }

std::shared_ptr<const CGImage> decodeJPEG(const std::uint8_t* data, std::size_t size, int* exifOrientation,
                                          const DecodeLimits& limits, DecodeInfo* info) {
    if (exifOrientation) *exifOrientation = 1;
    if (info) *info = {};
    if (!data || size < 3) return nullptr;
    auto state = std::make_unique<JpegDecodeState>();
    JpegDecodeState* const s = state.get();
    s->cinfo.err = jpeg_std_error(&s->err.pub);
    s->err.pub.error_exit = jpegErrorExit;
    s->err.pub.emit_message = jpegEmit;
    s->err.pub.output_message = jpegOutput;
    if (setjmp(s->err.jump)) {
        if (s->created) jpeg_destroy_decompress(&s->cinfo);
        pixelbuffers::give(std::move(s->pixels));
        // Past the work, or past the memory its buffers may take (libjpeg has no backing store to turn to).
        const int code = s->err.pub.msg_code;
        if (info)
            info->refused = s->work.exceeded() || s->progress.barrenScan || code == JERR_NO_BACKING_STORE ||
                            code == JERR_OUT_OF_MEMORY;
        return nullptr;
    }
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    s->progress.pub.progress_monitor = jpegProgress;
    std::memset(s->progress.known, -1, sizeof s->progress.known);
    s->cinfo.progress = &s->progress.pub;
    jpeg_mem_src(&s->cinfo, data, static_cast<unsigned long>(size));
    s->cinfo.client_data = s;
    jpeg_set_marker_processor(&s->cinfo, JPEG_APP0 + 1, readAPP1);
    jpeg_read_header(&s->cinfo, TRUE);
    // Arithmetic coding: no browser shows it and no camera writes it, and its decoder does the whole work of every
    // block in every scan, however few bytes the scan has.
    if (s->cinfo.arith_code) {
        jpeg_destroy_decompress(&s->cinfo);
        if (info) info->refused = true;
        return nullptr;
    }
    // The picture itself may be as large as any picture may; what is decoded of it, reduced by eighths as libjpeg
    // decodes (a photograph past the budget shown small), must be within the budget. The work below, and
    // libjpeg's buffers, are bounded by the budget too, counted in the picture's own pixels.
    const std::int64_t width = s->cinfo.image_width, height = s->cinfo.image_height;
    if (!CGImage::dimensionsAllowed(width, height)) {
        jpeg_destroy_decompress(&s->cinfo);
        if (info) info->refused = refusedForSize(width, height);
        return nullptr;
    }
    s->cinfo.scale_num = static_cast<unsigned>(jpegEighths(width, height, limits));
    s->cinfo.scale_denom = 8;
    jpeg_calc_output_dimensions(&s->cinfo);
    if (!withinLimits(s->cinfo.output_width, s->cinfo.output_height, limits)) {
        jpeg_destroy_decompress(&s->cinfo);
        if (info) info->refused = true;
        return nullptr;
    }
    // Its samples are the picture's size here: a colour picture's components at full resolution go three times.
    s->work = workFor(jpegSamples(s->cinfo), size, limits);
    s->progress.work = &s->work;
    // A progressive picture holds every coefficient (2 bytes) of each component while its scans come, and a few
    // MB go to padded blocks and buffers. Past this libjpeg would need a backing store, which it has none of: the
    // decode fails before allocating.
    const std::int64_t memory = 2 * std::int64_t(s->cinfo.num_components) * limits.maxPixels + (std::int64_t(8) << 20);
    s->cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::int64_t>(memory, LONG_MAX));
    if (info) *info = {static_cast<int>(width), static_cast<int>(height)};
    if (exifOrientation && s->exifFound) *exifOrientation = exifOrientationFromMarker(s->exif.data(), s->exif.size());
    const bool cmyk = s->cinfo.jpeg_color_space == JCS_CMYK || s->cinfo.jpeg_color_space == JCS_YCCK;
    s->cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&s->cinfo);
    const int w = static_cast<int>(s->cinfo.output_width), h = static_cast<int>(s->cinfo.output_height);
    if (!CGImage::dimensionsAllowed(w, h) || s->cinfo.output_components != 4) {
        jpeg_destroy_decompress(&s->cinfo);
        return nullptr;
    }
    s->pixels = pixelbuffers::take(std::size_t(w) * h, false);  // every row is written
    if (cmyk) s->cmykRow.resize(std::size_t(w) * 4);
    while (s->cinfo.output_scanline < s->cinfo.output_height) {
        std::uint32_t* rowPixels = s->pixels.data() + std::size_t(s->cinfo.output_scanline) * w;
        JSAMPROW row = cmyk ? s->cmykRow.data() : reinterpret_cast<JSAMPROW>(rowPixels);
        jpeg_read_scanlines(&s->cinfo, &row, 1);
        if (cmyk) {
            // Files from Adobe tools store inverted CMYK, which most CMYK JPEGs are.
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = s->cmykRow.data() + x * 4;
                std::uint32_t k = p[3];
                std::uint32_t r = p[0] * k / 255, g = p[1] * k / 255, b = p[2] * k / 255;
                rowPixels[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
            }
        }
    }
    jpeg_finish_decompress(&s->cinfo);
    jpeg_destroy_decompress(&s->cinfo);
    // A file cut short decodes with grey filler; treat it as damaged.
    if (s->err.truncated) return nullptr;
    if (!cmyk)
        for (auto& v : s->pixels) v |= 0xFF000000u;
    return CGImage::create(w, h, std::move(s->pixels), false);
}

std::optional<NSData> encodeJPEG(const CGImage& image, double quality, int exifOrientation) {
    struct State {
        jpeg_compress_struct cinfo{};
        JpegError err{};
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        bool created = false;
    };
    auto state = std::make_unique<State>();
    State* const s = state.get();
    s->cinfo.err = jpeg_std_error(&s->err.pub);
    s->err.pub.error_exit = jpegErrorExit;
    s->err.pub.output_message = jpegOutput;
    if (setjmp(s->err.jump)) {
        if (s->created) jpeg_destroy_compress(&s->cinfo);
        std::free(s->buffer);
        return std::nullopt;
    }
    jpeg_create_compress(&s->cinfo);
    s->created = true;
    jpeg_mem_dest(&s->cinfo, &s->buffer, &s->size);
    s->cinfo.image_width = static_cast<JDIMENSION>(image.width());
    s->cinfo.image_height = static_cast<JDIMENSION>(image.height());
    s->cinfo.input_components = 4;
    s->cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&s->cinfo);
    int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    jpeg_set_quality(&s->cinfo, std::max(q, 1), TRUE);
    jpeg_start_compress(&s->cinfo, TRUE);
    if (exifOrientation >= 2 && exifOrientation <= 8) {
        auto marker = exifOrientationMarker(exifOrientation);
        jpeg_write_marker(&s->cinfo, JPEG_APP0 + 1, marker.data(), static_cast<unsigned>(marker.size()));
    }
    while (s->cinfo.next_scanline < s->cinfo.image_height) {
        // Transparent parts come out black: the premultiplied colour is what remains.
        JSAMPROW row = reinterpret_cast<JSAMPROW>(
            const_cast<std::uint32_t*>(image.pixels() + std::size_t(s->cinfo.next_scanline) * image.width()));
        jpeg_write_scanlines(&s->cinfo, &row, 1);
    }
    jpeg_finish_compress(&s->cinfo);
    NSData out(s->buffer, s->buffer + s->size);
    jpeg_destroy_compress(&s->cinfo);
    std::free(s->buffer);
    return out;
}

std::vector<Frame> decodeGIF(const std::uint8_t* data, std::size_t size, bool firstFrameOnly, const DecodeLimits& limits,
                             DecodeInfo* info) {
    std::vector<Frame> frames;
    if (info) *info = {};
    if (!data || sniff(data, size) != Format::GIF) return frames;
    // The canvas's share of the work comes once its size is read.
    DecodeWork work = workFor(0, size, limits);
    GifReader reader{data, size, 0, &work};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, gifRead, &error);
    if (!gif) return frames;
    struct Closer {
        GifFileType* g;
        ~Closer() {
            int e = 0;
            DGifCloseFile(g, &e);
        }
    } closer{gif};

    const int W = gif->SWidth, H = gif->SHeight;
    if (!withinLimits(W, H, limits)) {
        if (info) info->refused = refusedForSize(W, H);
        return frames;
    }
    if (info) *info = {W, H};
    const std::int64_t canvasWork = limits.workPerPixel * W * H;
    // The canvas is kept at the reduced size: each of its pixels is the average of its step × step square.
    const int step = reductionStep(W, H, limits);
    const int CW = (W + step - 1) / step, CH = (H + step - 1) / step;
    // Every frame is a full canvas; bound the total so a long animation cannot exhaust memory, and the pixels
    // decoded so that it cannot take the processor either.
    const std::int64_t maxFrames = std::max<std::int64_t>(1, std::min<std::int64_t>(2000, 100'000'000 / (std::int64_t(CW) * CH)));
    const std::int64_t framePixelsLimit = kWorkPerPixel * limits.maxPixels;
    std::int64_t framePixels = 0;
    std::vector<std::uint32_t> canvas, saved;  // the canvas is made when its first frame passes the limits
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    std::vector<GifByteType> line;
    SquareSums sums;
    std::unique_ptr<GifLZW> lzw;

    // A damage, or a limit passed, after complete frames keeps them; before the first, nothing is shown.
    bool refused = false;
    auto fail = [&]() {
        if (!frames.empty()) return std::move(frames);
        if (info) info->refused = refused || work.exceeded();
        return std::vector<Frame>{};
    };
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return fail();
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return fail();
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) DGifExtensionToGCB(ext[0], ext + 1, &gcb);
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return fail();
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        // Each frame brings the canvas's share of the work: the first the picture's, the next an animation's.
        work.allow(canvasWork);
        if (DGifGetImageDesc(gif) == GIF_ERROR) return fail();
        const GifImageDesc& desc = gif->Image;
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!map || desc.Width <= 0 || desc.Height <= 0) return fail();
        const std::int64_t pixels = std::int64_t(desc.Width) * desc.Height;
        const std::int64_t mostData = kGifBytesPerPixel * pixels + kGifFrameSlack;
        framePixels += pixels;
        refused = !withinLimits(desc.Width, desc.Height, limits) || framePixels > framePixelsLimit;
        refused = refused || gifFrameDataLength(reader, mostData) > mostData || !work.spend(pixels);
        if (refused) return fail();
        // giflib has read the records; the frame's codes are decoded here (GifLZW.h).
        int codeSize = 0;
        GifByteType* firstBlock = nullptr;
        if (DGifGetCode(gif, &codeSize, &firstBlock) == GIF_ERROR) return fail();
        lzw = std::make_unique<GifLZW>(codeSize, firstBlock ? firstBlock + 1 : nullptr, firstBlock ? firstBlock[0] : 0,
                                       gifNextBlock, gif);
        if (canvas.empty()) canvas.assign(std::size_t(CW) * CH, 0);
        // The frame's colours as opaque words; a transparent index, or one past the table, lays nothing.
        std::uint32_t colours[256] = {};
        for (int idx = 0; idx < std::min(map->ColorCount, 256); ++idx) {
            const GifColorType& c = map->Colors[idx];
            if (idx != gcb.TransparentColor)
                colours[idx] = 0xFF000000u | (std::uint32_t(c.Red) << 16) | (std::uint32_t(c.Green) << 8) | c.Blue;
        }
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
        line.resize(std::size_t(desc.Width));
        // The frame's rectangle on the picture, and the squares of the canvas it touches.
        const int left = std::max(0, desc.Left), right = std::min(W, desc.Left + desc.Width);
        const int top = std::max(0, desc.Top), bottom = std::min(H, desc.Top + desc.Height);
        const int X0 = left / step, X1 = right > left ? (right - 1) / step + 1 : X0;
        const int Y0 = top / step, Y1 = bottom > top ? (bottom - 1) / step + 1 : Y0;
        auto pixelsIn = [&](int X, int Y) {
            return static_cast<std::uint32_t>(std::min(step, H - Y * step) * std::min(step, W - X * step));
        };
        // Reduced, the frame's pixels are summed over the squares of one row of the canvas while its rows come in
        // order, or over all its rows while they come in passes; a square then takes their colour where they
        // cover it and keeps what it had elsewhere (transparent pixels and the parts outside the frame).
        int sumsRow = -1;
        if (step > 1) sums.reset(std::size_t(std::max(0, X1 - X0)), desc.Interlace ? std::size_t(std::max(0, Y1 - Y0)) : 1);
        auto layRow = [&](int Y, std::size_t held) {
            std::uint32_t* out = canvas.data() + std::size_t(Y) * CW;
            for (int X = X0; X < X1; ++X) out[X] = sums.over(std::size_t(X - X0), held, pixelsIn(X, Y), out[X]);
        };
        auto putLine = [&](int row) {
            const int y = desc.Top + row;
            if (y < 0 || y >= H) return;
            std::uint32_t* out = canvas.data() + std::size_t(y / step) * CW;
            std::size_t held = 0;
            if (step > 1 && desc.Interlace) {
                held = std::size_t(y / step - Y0);
            } else if (step > 1 && y / step != sumsRow) {
                if (sumsRow >= 0) layRow(sumsRow, 0);
                sums.clear();
                sumsRow = y / step;
            }
            // The part of the row on the canvas; each index's colour from the frame's table (0: none to lay).
            const int first = std::max(0, -desc.Left), last = std::min(desc.Width, W - desc.Left);
            if (step == 1) {
                for (int i = first; i < last; ++i)
                    if (const std::uint32_t word = colours[line[i]]) out[desc.Left + i] = word;
            } else {
                for (int i = first; i < last; ++i)
                    if (const std::uint32_t word = colours[line[i]]) sums.add(std::size_t((desc.Left + i) / step - X0), held, word);
            }
        };
        if (desc.Interlace) {
            static const int offsets[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int row = offsets[pass]; row < desc.Height; row += steps[pass]) {
                    if (!lzw->read(line.data(), desc.Width)) return fail();
                    putLine(row);
                }
            if (step > 1)
                for (int Y = Y0; Y < Y1; ++Y) layRow(Y, std::size_t(Y - Y0));
        } else {
            for (int row = 0; row < desc.Height; ++row) {
                if (!lzw->read(line.data(), desc.Width)) return fail();
                putLine(row);
            }
            if (sumsRow >= 0) layRow(sumsRow, 0);
        }
        if (!lzw->finish()) return fail();
        bool alpha = std::any_of(canvas.begin(), canvas.end(), [](std::uint32_t v) { return (v >> 24) != 255; });
        double delay = gcb.DelayTime < 2 ? 0.1 : gcb.DelayTime / 100.0;
        frames.push_back({CGImage::create(CW, CH, canvas, alpha), delay});
        if (firstFrameOnly || static_cast<std::int64_t>(frames.size()) >= maxFrames) break;
        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            // The frame's rectangle is cleared: each square it touches loses the share of it that lies inside.
            auto inside = [](int from, int to, int start, int end) { return std::max(0, std::min(to, end) - std::max(from, start)); };
            for (int Y = Y0; Y < Y1; ++Y)
                for (int X = X0; X < X1; ++X) {
                    const std::uint32_t n = pixelsIn(X, Y);
                    const std::uint32_t kept = n - static_cast<std::uint32_t>(inside(Y * step, (Y + 1) * step, top, bottom) *
                                                                            inside(X * step, (X + 1) * step, left, right));
                    std::uint32_t& v = canvas[std::size_t(Y) * CW + X];
                    std::uint32_t cleared = 0;
                    for (int c = 0; c < 4; ++c)
                        cleared |= static_cast<std::uint32_t>((std::uint64_t((v >> (8 * c)) & 0xFF) * kept + n / 2) / n) << (8 * c);
                    v = cleared;
                }
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS && !saved.empty()) {
            canvas = saved;
        }
        gcb = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    }
    return frames;
}

}  // namespace ImageIO
