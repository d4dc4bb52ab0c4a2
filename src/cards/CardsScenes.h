#pragma once
// The scenes of the storyboard "Cards" that the wallet screens make: the initial scene (a navigation
// controller with the card list, for the first tab), the list itself, the empty-wallet hint and the card
// detail. Called once at start-up, from registerApplicationStoryboards().
#include <string_view>

inline constexpr std::string_view CardsStoryboardName = "Cards";
inline constexpr std::string_view CardsInitialSceneIdentifier = "Cards Navigation";
inline constexpr std::string_view CardsListSceneIdentifier = "Cards List";
inline constexpr std::string_view NoCardsHintSceneIdentifier = "noCardsHint";
inline constexpr std::string_view CardDetailGenericSceneIdentifier = "Card Detail Generic";

void registerCardsScenes();
