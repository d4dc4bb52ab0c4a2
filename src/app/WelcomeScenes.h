#pragma once
// The "Welcome" storyboard: the pager (initial scene, "Holder") and one page ("Page").
void registerWelcomeScenes();
