#pragma once
// What the fuzz targets share: a private sandbox for the run, quiet logs, and a reader of the input's bytes.
// Each target is one file defining LLVMFuzzerTestOneInput; built with libFuzzer by `make fuzz`, and with a
// replaying main into the ordinary test build, which runs the kept corpus through the same function.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Once per process: a fresh home folder (removed at exit) as the sandbox, the application bundle of the
// build, and logs that go nowhere (the capture stays off). Answers the home folder.
const std::string& prepareSandbox();

// Stops the run with a message: an input broke a rule the code promises.
[[noreturn]] void violated(std::string_view rule);

// Reads the input from the front: small choices first, the rest as text or bytes.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    // The next byte, 0 when none is left.
    std::uint8_t byte() {
        if (!size_) return 0;
        --size_;
        return *data_++;
    }
    // The next bytes up to the first `separator` (dropped), or all that is left.
    std::string_view until(char separator) {
        std::string_view rest(reinterpret_cast<const char*>(data_), size_);
        auto at = rest.find(separator);
        std::string_view taken = rest.substr(0, at);
        std::size_t used = at == std::string_view::npos ? size_ : at + 1;
        data_ += used;
        size_ -= used;
        return taken;
    }
    std::string_view rest() {
        std::string_view all(reinterpret_cast<const char*>(data_), size_);
        data_ += size_;
        size_ = 0;
        return all;
    }
    std::vector<std::uint8_t> restBytes() {
        std::vector<std::uint8_t> all(data_, data_ + size_);
        data_ += size_;
        size_ = 0;
        return all;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace fuzz
