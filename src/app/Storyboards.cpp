#include "app/Storyboards.h"

#include "auth/AuthScenes.h"

// Each screen folder adds its registration function here (one include and one call per folder).
void registerApplicationStoryboards() {
    registerAuthScenes();
}
