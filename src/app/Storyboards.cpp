#include "app/Storyboards.h"

#include "cardedit/CardEditScenes.h"
#include "app/WelcomeScenes.h"
#include "barcode/BarcodeScenes.h"
#include "offers/OffersScenes.h"

// Each screen folder adds its registration function here (one include and one call per folder).
void registerApplicationStoryboards() {
    registerCardEditScenes();
    registerWelcomeScenes();
    registerBarcodeScenes();
    registerOffersScenes();
}
