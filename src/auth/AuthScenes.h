#pragma once
// The scenes of the storyboard "Auth": the sign-in picker in its navigation controller ("dualAuthReminder"),
// the phone-number screen ("phoneAuthNumber") with its segue "phoneAuthCode" to the SMS-code screen
// (also a scene of that identifier).
void registerAuthScenes();
