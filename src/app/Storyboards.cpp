#include "app/Storyboards.h"

#include "Hardware/HardwareScenes.h"
#include "Square/SquareScenes.h"
#include "app/WelcomeScenes.h"
#include "auth/AuthScenes.h"
#include "banners/BannersScenes.h"
#include "barcode/BarcodeScenes.h"
#include "cardedit/CardEditScenes.h"
#include "cards/CardsScenes.h"
#include "offers/OffersScenes.h"
#include "settings/SettingsScenes.h"

// Each screen folder adds its registration function here (one include and one call per folder).
void registerApplicationStoryboards() {
    registerCardEditScenes();
    registerWelcomeScenes();
    registerBarcodeScenes();
    registerOffersScenes();
    registerHardwareScenes();
    registerSquareScenes();
    registerBannersScenes();
    registerCardsScenes();
    registerAuthScenes();
    registerSettingsScenes();
}
