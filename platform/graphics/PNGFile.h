#pragma once
// PNG files (not for application code; ImageIO is the door to them).
//
// Written with every row under the "up" filter, in one zlib stream in one IDAT chunk, compressed by ISA-L
// at its level 1 (libdeflate at the other levels). Pictures drawn here (flat colours, text, photographs)
// come out no larger than with zlib at level 2 and no filter, and many times faster. At level 1 the rows
// are filtered and compressed a batch at a time, so that a screen's picture touches no fresh memory but
// its file.
//
// Read first by a plain reader for the files written here and most others (8-bit RGB or RGBA, not
// interlaced, no transparency key, critical chunks intact): libdeflate inflates the whole image at once.
// Anything else, damaged files included, goes to libpng, which decides as it always did. Either reads only the
// chunks that make the pixels: text, profiles and other ancillary chunks are skipped unread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/Value.h"
#include "graphics/CGImage.h"
#include "graphics/DecodeWork.h"

namespace pngfile {

// RGBA when the image has transparency, RGB otherwise; level 0 stores, 1 is the fastest that compresses
// (ISA-L), 2 to 12 compress harder (libdeflate).
std::optional<NSData> write(const CGImage& image, int level);

// With `work`, the bytes read count against it: libpng's read function counts what it is handed, the plain reader
// the bytes up to its last image data; past the budget the reading stops with no picture (a damage or a budget
// passed after the pixels keeps them, as at any damage there).
std::shared_ptr<const CGImage> read(const std::uint8_t* data, std::size_t size, ImageIO::DecodeWork* work = nullptr);
// The size the file's header declares, read from its first 24 bytes; false when they are no PNG header.
bool readSize(const std::uint8_t* data, std::size_t size, std::uint32_t* width, std::uint32_t* height);
// The picture reduced `step` times in both directions (rounding up; a step past SquareSums::kMaxStep is taken
// as that), read a row at a time by libpng, so that only the result and a row are held. Each pixel of the
// result is the average of its step × step square (fewer at the right and bottom edges); an interlaced file,
// whose rows come pass by pass, holds the sums of every square (four words a pixel of the result) until its
// last pass. Null when the file is damaged (a damage after the pixels keeps them, as read() does).
std::shared_ptr<const CGImage> readReduced(const std::uint8_t* data, std::size_t size, int step,
                                           ImageIO::DecodeWork* work = nullptr);
// The two readers, for tests: the plain one answers null for any file it does not take.
std::shared_ptr<const CGImage> readPlain(const std::uint8_t* data, std::size_t size, ImageIO::DecodeWork* work = nullptr);
std::shared_ptr<const CGImage> readWithLibpng(const std::uint8_t* data, std::size_t size,
                                              ImageIO::DecodeWork* work = nullptr);

}  // namespace pngfile
