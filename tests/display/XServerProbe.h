#pragma once
// What an X server holds, seen from outside the window under test: the pixels of a shown window as the server
// keeps them, and how much of its clients' shared memory the server has in its own pages. Xlib stays in the
// source file: its macros clash with ordinary names in the kit's headers.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xprobe {

struct WindowPixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;  // 0x00RRGGBB, row after row
};

// The pixels of the shown top-level window with that title; nullopt when the display cannot be read or no
// such window shows.
std::optional<WindowPixels> windowNamed(const std::string& display, const std::string& title);

// Bytes of System V shared memory (MIT-SHM segments of its clients) resident in the process's own page tables.
std::size_t residentSharedMemory(pid_t process);

}  // namespace xprobe
