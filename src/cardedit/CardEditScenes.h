#pragma once
// The storyboard "Editing": the brand list ("Card Brands"), the card form ("Card Edit"), the brand-name
// picker ("Card Brand Picker"), the value entry ("Card Value") and the barcode-card prompt ("Barcode Card
// Prompt"), with the segues between them. The form's presented sub-screens and the partner-bank card choice
// are other folders' scenes, taken from the same storyboard by identifier when a segue runs:
// "Barcode Scan" (the scanner), "Card Magnet" (the stripe screen, wrapped in a navigation controller when it
// is not one), "Card Camera" (the photo flow) and "Card Kelvo Brands".
#include <string_view>

inline constexpr std::string_view EditingStoryboardName = "Editing";
inline constexpr std::string_view CardBrandsSceneIdentifier = "Card Brands";
inline constexpr std::string_view CardEditSceneIdentifier = "Card Edit";
inline constexpr std::string_view CardBrandPickerSceneIdentifier = "Card Brand Picker";
inline constexpr std::string_view CardValueSceneIdentifier = "Card Value";
inline constexpr std::string_view BarcodeCardPromptSceneIdentifier = "Barcode Card Prompt";
inline constexpr std::string_view BarcodeScanSceneIdentifier = "Barcode Scan";
inline constexpr std::string_view CardMagnetSceneIdentifier = "Card Magnet";
inline constexpr std::string_view CardCameraSceneIdentifier = "Card Camera";
inline constexpr std::string_view CardKelvoBrandsSceneIdentifier = "Card Kelvo Brands";

void registerCardEditScenes();
