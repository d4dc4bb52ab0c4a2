#include "app/Storyboards.h"

#include "Hardware/HardwareScenes.h"
#include "Square/SquareScenes.h"

// Each screen folder adds its registration function here (one include and one call per folder).
void registerApplicationStoryboards() {
    registerSquareScenes();
    registerHardwareScenes();
}
