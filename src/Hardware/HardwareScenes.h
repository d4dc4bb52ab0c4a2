#pragma once
// The hardware card's scenes in the storyboard of the card screens ("Cards"): the tether screen
// ("Hardware-tether"), the service screen ("Hardware-card") and the help screen ("Hardware-help"); and the
// shop screen in the card-editing storyboard and in the settings storyboard ("Hardware-shop").
#include <memory>
#include <string_view>

class UIStoryboard;
class UIViewController;

inline constexpr std::string_view CardsStoryboardName = "Cards";
inline constexpr std::string_view HardwareTetherSceneIdentifier = "Hardware-tether";
inline constexpr std::string_view HardwareCardSceneIdentifier = "Hardware-card";
inline constexpr std::string_view HardwareHelpSceneIdentifier = "Hardware-help";
inline constexpr std::string_view HardwareShopSceneIdentifier = "Hardware-shop";

void registerHardwareScenes();

// The storyboard the controller came from, else the card screens' storyboard.
std::shared_ptr<UIStoryboard> hardwareStoryboardOf(const UIViewController& controller);
