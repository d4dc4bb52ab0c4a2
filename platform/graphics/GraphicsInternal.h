#pragma once
// Private to the graphics layer: cairo and pango helpers shared by its sources. Never included by a
// public header.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>

#include "graphics/CGImage.h"
#include "graphics/CGPath.h"
#include "graphics/UIColor.h"

class UIFont;

void zdReplayPath(cairo_t* cr, const CGPath& path);

// A cairo surface reading the image's pixels in place; the image must outlive the surface.
cairo_surface_t* zdSurfaceForImage(const CGImage& image);

// Text layout for the calling thread: a pango context on this thread's font map, which loads the
// application's font configuration. Font maps are not shared between threads.
PangoContext* zdMeasuringContext();
PangoFontMap* zdFontMap();
// The font options under which text is both measured and drawn, so that a measured size holds at any scale.
const cairo_font_options_t* zdFontOptions();
// Whether any installed font has the character: the fonts' characters are gathered once, when first asked.
bool zdSomeFontHas(char32_t c);
// A font description for the font (family by name, size in points, its traits).
PangoFontDescription* zdFontDescription(const UIFont& font);
