#pragma once
// The application's storyboards are code: every screen folder registers the scenes it makes under the
// storyboard names and identifiers the screens use to reach each other. The start-up calls this once, before
// any screen is made.
void registerApplicationStoryboards();
