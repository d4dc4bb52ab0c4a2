// The .strings reader: any bytes give a table or an error naming the line, never a read past the text.
#include "FuzzSupport.h"
#include "foundation/NSStringsTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NSError error;
    auto table = NSStringsTableParse(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!table && error.code == 0) fuzz::violated("a text that is not a string table gives an error");
    return 0;
}
