#pragma once
// The modes a V4L2 camera offers, as GStreamer reports them, and the one the camera runs in.
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One way a camera can deliver: a raw or JPEG-compressed format at a size and the frame rates it offers.
struct CameraMode {
    bool jpeg = false;
    std::string format;  // the raw format's GStreamer name; empty for JPEG
    int width = 0;
    int height = 0;
    // Frame rates as fractions (numerator, denominator).
    std::vector<std::pair<int, int>> rates;
};
// The modes in a camera's capabilities, given as GStreamer caps text; modes of other media are left out.
std::vector<CameraMode> cameraModesFromCaps(const std::string& caps);
// The mode to run: the largest size up to 1280 × 720 among those that reach about 30 frames a second,
// else the largest such size at its best rate, else the smallest larger size (scaled down later). None when
// no mode can be used.
struct ChosenCameraMode {
    CameraMode mode;
    std::pair<int, int> rate;
};
std::optional<ChosenCameraMode> chooseCameraMode(const std::vector<CameraMode>& modes);
// The pipeline part after the camera for a chosen mode: its caps and, for JPEG, the decoder.
std::string cameraModePipeline(const ChosenCameraMode& chosen);
