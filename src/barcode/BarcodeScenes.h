#pragma once
// The scenes of the barcode scanner and the card-photo flow, in the storyboard "Editing" of the card form
// that opens them: the scan flow ("CardBarcodeController"), the photo flow with its capture screen as root
// ("CardCameraController") and the photo preview ("Preview").
inline constexpr const char* kBarcodeStoryboardName = "Editing";
inline constexpr const char* kBarcodeScanSceneIdentifier = "CardBarcodeController";
inline constexpr const char* kCardCameraSceneIdentifier = "CardCameraController";
inline constexpr const char* kCardCameraPreviewSceneIdentifier = "Preview";

void registerBarcodeScenes();
