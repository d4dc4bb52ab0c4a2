#pragma once
// Registers the storyboard scenes of the banners and the partner bank's screens.
void registerBannersScenes();
