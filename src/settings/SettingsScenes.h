#pragma once
// The "Settings" storyboard: the settings tab's navigation stack with the settings screen, its cell
// prototypes and its way to the feedback page; and the application's shared cell files.
void registerSettingsScenes();
