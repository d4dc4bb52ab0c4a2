#pragma once
// Registers the storyboard scenes of the banners and the partner bank's screens: in the card screens'
// storyboard the banner strip, the partner-bank banner, card screen, offers list and offer page; in the
// offers storyboard the brand-offer picker; in the card-editing storyboard the partner-bank card choice
// (under the name the brand list's segue "Kelvo" looks up); in the settings storyboard the feedback page.
#include <string_view>

inline constexpr std::string_view MainBannerSceneIdentifier = "Banner";
// The partner-bank card screen; the card list's segue "Card.Kelvo" shows it in a navigation controller.
inline constexpr std::string_view CardDetailKelvoSceneIdentifier = "Card Detail Kelvo";

void registerBannersScenes();
