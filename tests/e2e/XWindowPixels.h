#pragma once
// A window's pixels as an X server holds them (Xlib kept out of the tests' other headers: its macros
// clash with ordinary names).
#include <optional>
#include <string>
#include <vector>

struct Pixel {
    int r, g, b;
};

class WindowPixels {
public:
    int width = 0, height = 0;
    std::vector<Pixel> pixels;
    Pixel at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }

    // The shown window's pixels; nullopt when the display or the window cannot be read.
    static std::optional<WindowPixels> capture(const std::string& display, unsigned long window);
};
