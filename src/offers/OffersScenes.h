#pragma once
// The scenes of the storyboard "Offers": the catalogue grid (initial, inside its navigation controller),
// the offer lists, the offer view of a list row, the offer detail and its modal stack, the card picker and
// the online offer's conditions, each with the views, outlets and segues its screen relies on.
#include <string_view>

inline constexpr std::string_view OffersStoryboardName = "Offers";

class OfferCardDetailController;
class OfferListController;
class OfferListingCellController;
class OfferOnlineDetailController;

void registerOffersScenes();

// The views of the scenes, for controllers made in code of the scenes' classes or of subclasses.
void loadOfferCellView(OfferListingCellController& cell);
// Gives the offer view's picture the banners' shape at its width and its title the lines it needs (up to two),
// and moves the parts below them to follow.
void layoutOfferCellParts(OfferListingCellController& cell);
// The same for the conditions screen, whose conditions then start under their caption at their own height.
void layoutConditionsParts(OfferOnlineDetailController& screen);
// The offer detail's content area reaches down to the end of the conditions text, and its page scrolls
// that far.
void layoutCardDetailParts(OfferCardDetailController& detail);
void loadOfferListView(OfferListController& list);
