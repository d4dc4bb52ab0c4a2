#pragma once
// The scenes of the stripe reader's screen in the card-editing storyboard "Editing": the stripe screen
// ("CardMagnetController") and the navigation controller holding it that the card form's transition
// "Magnet" presents ("Magnet").
#include <memory>
#include <string_view>

class UIViewController;

inline constexpr std::string_view MagnetSceneIdentifier = "CardMagnetController";
inline constexpr std::string_view MagnetNavigationSceneIdentifier = "Magnet";

void registerSquareScenes();
