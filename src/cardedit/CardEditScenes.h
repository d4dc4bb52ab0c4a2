#pragma once
// The storyboard "Editing": the brand list ("Card Brands"), the card form ("Card Edit"), the brand-name
// picker ("Card Brand Picker"), the value entry ("Card Value") and the barcode-card prompt ("Barcode Card
// Prompt"), with the segues between them. The form's presented sub-screens are scenes of the same storyboard
// that their own folders register (the scan flow and the photo flow in barcode/BarcodeScenes.h, the stripe
// screen's navigation controller in Square/SquareScenes.h); the partner-bank card choice ("Card Kelvo
// Brands") is the partner-bank screens' scene, looked up when its segue runs.
#include <string_view>

inline constexpr std::string_view EditingStoryboardName = "Editing";
inline constexpr std::string_view CardBrandsSceneIdentifier = "Card Brands";
inline constexpr std::string_view CardEditSceneIdentifier = "Card Edit";
inline constexpr std::string_view CardBrandPickerSceneIdentifier = "Card Brand Picker";
inline constexpr std::string_view CardValueSceneIdentifier = "Card Value";
inline constexpr std::string_view BarcodeCardPromptSceneIdentifier = "Barcode Card Prompt";
inline constexpr std::string_view CardKelvoBrandsSceneIdentifier = "Card Kelvo Brands";

void registerCardEditScenes();
