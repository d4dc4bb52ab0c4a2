#include "FuzzLimits.h"

#include <fstream>
#include <sstream>

namespace fuzz {

std::optional<FuzzLimits> FuzzLimits::read(const std::string& path, const std::string& target, std::string* why) {
    std::ifstream in(path);
    if (!in) {
        *why = "cannot read " + path;
        return std::nullopt;
    }
    // Rows of "target max_len memory_mb per_byte seconds"; "#" starts a comment.
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string name;
        if (!(fields >> name) || name != target) continue;
        unsigned long long maxLength = 0, memoryMiB = 0, perByte = 0, seconds = 0;
        std::string extra;
        if (!(fields >> maxLength >> memoryMiB >> perByte >> seconds) || (fields >> extra) || maxLength == 0 ||
            memoryMiB == 0 || seconds == 0) {
            *why = path + ":" + std::to_string(number) + ": the row of " + target +
                   " is not \"target max_len memory_mb per_byte seconds\" in positive whole numbers";
            return std::nullopt;
        }
        FuzzLimits limits;
        limits.memoryBytes = static_cast<std::size_t>(memoryMiB) << 20;
        limits.bytesPerByte = static_cast<std::size_t>(perByte);
        return limits;
    }
    *why = path + " has no row for " + target;
    return std::nullopt;
}

}  // namespace fuzz
