// The JSON reader: any text is a value or an error; a value written back reads as the same value.
#include "FuzzSupport.h"
#include "foundation/NSJSONSerialization.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NSError error;
    auto value = NSJSONSerialization::JSONObjectWithData(
        std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!value) {
        if (error.code == 0) fuzz::violated("text that is not JSON gives an error");
        return 0;
    }
    for (bool pretty : {false, true}) {
        auto written = NSJSONSerialization::dataWithJSONObject(*value, pretty, &error);
        if (!written) continue;  // a top-level value the writer does not take
        auto reread = NSJSONSerialization::JSONObjectWithData(*written, &error);
        if (!reread) fuzz::violated("JSON the writer made reads again");
        auto again = NSJSONSerialization::dataWithJSONObject(*reread, pretty, &error);
        if (!again || *again != *written) fuzz::violated("JSON read back writes the same text");
    }
    return 0;
}
