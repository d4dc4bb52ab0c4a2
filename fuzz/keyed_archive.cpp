// The keyed archive reader: damaged bytes are an error, never a read past their end; what reads writes
// back to an archive that reads and writes again to the same bytes. The first byte chooses how the rest is
// read: as a whole archive (odd), or as an archive without its checksum, which is added here (even), so that
// changed bytes reach the reader beyond the checksum test.
#include <zlib.h>

#include "FuzzSupport.h"
#include "foundation/NSKeyedArchiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const bool whole = input.byte() & 1;
    NSData archive = input.restBytes();
    if (!whole) {
        const auto sum = static_cast<std::uint32_t>(crc32(0L, archive.data(), static_cast<uInt>(archive.size())));
        for (int i = 0; i < 4; ++i) archive.push_back(static_cast<std::uint8_t>(sum >> (8 * i)));
    }
    NSError error;
    auto value = NSKeyedUnarchiver::unarchiveObjectWithData(archive, &error);
    if (!value) {
        if (error.code == 0) fuzz::violated("an archive that does not read gives an error");
        return 0;
    }
    // Objects come back only for registered classes, and none is registered here.
    auto again = NSKeyedArchiver::archivedDataWithRootObject(*value, &error);
    if (!again) return 0;
    auto reread = NSKeyedUnarchiver::unarchiveObjectWithData(*again, &error);
    if (!reread) fuzz::violated("an archive written from what was read reads again");
    // Compared as bytes: a value may hold a NaN, which equals nothing.
    auto third = NSKeyedArchiver::archivedDataWithRootObject(*reread, &error);
    if (!third || *third != *again) fuzz::violated("an archive written from what was read reads the same");
    return 0;
}
