#pragma once
// For tests of the camera's GStreamer back end: pipelines that show image files, and the process's threads,
// to see that a stopped camera leaves none of GStreamer's behind.
#include <limits>
#include <string>
#include <vector>

namespace zdtest {

// A pipeline that shows the picture in an image file again and again.
std::string stillFileSource(const std::string& path);
// A pipeline that delivers a few frames, then fails (about half a second after it starts).
std::string failingSource();
// The same after a pipeline of one's own.
std::string failingAfter(const std::string& pipeline);
// Chooses the camera back end for this test process; before the capture library is first used.
void useCamera(const std::string& choice);

// The names of the process's threads.
std::vector<std::string> threadNames();
// GStreamer's threads: pad tasks are named element:pad, idle workers pool-<program>.
std::vector<std::string> gstreamerThreads();
// Waits until no GStreamer thread is left, however long that takes, or (a wait that shows some stay) for the
// window given; false when some stay.
bool gstreamerThreadsEnd(double timeoutSeconds = std::numeric_limits<double>::infinity());

}  // namespace zdtest
