#pragma once
// The top-level window a page's view lives in. Like GTK's offscreen window it has no window on any display: it
// draws into memory and takes only the events handed to it. Unlike that one, WebKit counts it as a window of
// its own and follows its activity, as it follows a desktop window's: only a page whose window is active paints
// its focused field's caret and focus ring (and matches :focus), as in a browser's window that has the keyboard.
// GTK thread only. Internal to the engine.
#include <gtk/gtk.h>

namespace webkit {

// A new, hidden, inactive page window.
GtkWidget* pageWindowNew();

// Makes the window active or inactive, as a desktop window's focus coming and going does; its child (the page's
// view) takes the focus and loses it with it.
void pageWindowSetActive(GtkWidget* window, bool active);

}  // namespace webkit
