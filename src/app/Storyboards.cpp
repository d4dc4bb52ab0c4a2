#include "app/Storyboards.h"

#include "cards/CardsScenes.h"

// Each screen folder adds its registration function here (one include and one call per folder).
void registerApplicationStoryboards() {
    registerCardsScenes();
}
