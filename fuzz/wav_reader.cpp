// The WAV reader of the audio stand-in: any file opens as a sound or fails with an error, and reading it
// gives at most what was asked, down to its end.
#include <sys/mman.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "audio/AudioSampleSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader takes a path: the input becomes a file that lives in memory only.
    int fd = ::memfd_create("fuzz.wav", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return 0;
    }
    NSError error;
    auto source = WAVFileSampleSource::open("/proc/self/fd/" + std::to_string(fd), &error);
    if (!source) {
        if (error.domain.empty()) fuzz::violated("a file that does not open gives an error");
    } else {
        std::int16_t samples[4096];
        std::size_t total = 0;
        for (std::size_t want : {1u, 7u, 4096u, 4096u, 4096u, 1000u}) {
            std::size_t got = source->read(samples, want);
            if (got > want) fuzz::violated("a read gives at most what was asked");
            total += got;
        }
        // Compressed sounds may be long: a few million samples are enough to see the reading work.
        bool ended = false;
        while (!ended && total < (1u << 22)) {
            std::size_t got = source->read(samples, 4096);
            ended = got < 4096;
            total += got;
        }
        if (ended && source->read(samples, 16) != 0) fuzz::violated("a source that ended stays ended");
    }
    ::close(fd);
    return 0;
}
