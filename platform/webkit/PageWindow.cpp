#include "PageWindow.h"

#include <algorithm>

// A GtkWindow whose GDK window is an offscreen one. WebKit treats GtkOffscreenWindow, and only it, as no window
// at all (it then never takes its page for active); this one sizes and draws as that one does, and lets WebKit
// follow its focus.
struct ZdPageWindow {
    GtkWindow parent;
    gboolean active;
};
struct ZdPageWindowClass {
    GtkWindowClass parent;
};

G_DEFINE_TYPE(ZdPageWindow, zd_page_window, GTK_TYPE_WINDOW)

namespace {

GtkWidget* childOf(GtkWidget* window) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    return child && gtk_widget_get_visible(child) ? child : nullptr;
}

// The child's size request, and no less than the window's default size.
void preferredSize(GtkWidget* window, GtkOrientation orientation, gint* minimum, gint* natural) {
    const gint border = 2 * static_cast<gint>(gtk_container_get_border_width(GTK_CONTAINER(window)));
    *minimum = *natural = border;
    if (GtkWidget* child = childOf(window)) {
        gint childMinimum = 0, childNatural = 0;
        if (orientation == GTK_ORIENTATION_HORIZONTAL) gtk_widget_get_preferred_width(child, &childMinimum, &childNatural);
        else gtk_widget_get_preferred_height(child, &childMinimum, &childNatural);
        *minimum += childMinimum;
        *natural += childNatural;
    }
    gint width = 0, height = 0;
    gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
    const gint floor = orientation == GTK_ORIENTATION_HORIZONTAL ? width : height;
    *minimum = std::max(*minimum, floor);
    *natural = std::max(*natural, floor);
}

void preferredWidth(GtkWidget* window, gint* minimum, gint* natural) {
    preferredSize(window, GTK_ORIENTATION_HORIZONTAL, minimum, natural);
}

void preferredHeight(GtkWidget* window, gint* minimum, gint* natural) {
    preferredSize(window, GTK_ORIENTATION_VERTICAL, minimum, natural);
}

void sizeAllocate(GtkWidget* window, GtkAllocation* allocation) {
    gtk_widget_set_allocation(window, allocation);
    if (gtk_widget_get_realized(window))
        gdk_window_move_resize(gtk_widget_get_window(window), allocation->x, allocation->y, allocation->width,
                               allocation->height);
    if (GtkWidget* child = childOf(window)) {
        const gint border = static_cast<gint>(gtk_container_get_border_width(GTK_CONTAINER(window)));
        GtkAllocation inside{border, border, std::max(allocation->width - 2 * border, 1),
                             std::max(allocation->height - 2 * border, 1)};
        gtk_widget_size_allocate(child, &inside);
    }
    gtk_widget_queue_draw(window);
}

// At its requested size, as a window without a window manager takes it.
void resizeToRequest(GtkWidget* window) {
    GtkRequisition requested{};
    gtk_widget_get_preferred_size(window, &requested, nullptr);
    GtkAllocation allocation{0, 0, requested.width, requested.height};
    gtk_widget_size_allocate(window, &allocation);
}

void realize(GtkWidget* window) {
    gtk_widget_set_realized(window, TRUE);
    GtkAllocation allocation{};
    gtk_widget_get_allocation(window, &allocation);
    GdkWindowAttr attributes{};
    attributes.x = allocation.x;
    attributes.y = allocation.y;
    attributes.width = allocation.width;
    attributes.height = allocation.height;
    attributes.window_type = GDK_WINDOW_OFFSCREEN;
    attributes.event_mask = gtk_widget_get_events(window) | GDK_EXPOSURE_MASK;
    attributes.visual = gtk_widget_get_visual(window);
    attributes.wclass = GDK_INPUT_OUTPUT;
    GdkWindow* drawn = gdk_window_new(gtk_widget_get_parent_window(window), &attributes,
                                      GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL);
    gtk_widget_set_window(window, drawn);
    gtk_widget_register_window(window, drawn);
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window))) gtk_widget_set_parent_window(child, drawn);
}

void checkResize(GtkContainer* container) {
    GtkWidget* window = GTK_WIDGET(container);
    if (gtk_widget_get_visible(window)) resizeToRequest(window);
}

// The focus goes to the child, as a desktop window's goes to its focused widget. A GtkWindow's own handling asks
// the display about the window, which an offscreen one is not on.
void sendFocusChange(GtkWidget* widget, bool in) {
    GdkEvent* change = gdk_event_new(GDK_FOCUS_CHANGE);
    change->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    change->focus_change.send_event = TRUE;
    change->focus_change.in = in;
    gtk_widget_send_focus_change(widget, change);
    gdk_event_free(change);
}

gboolean focusChanged(GtkWidget* window, GdkEventFocus* event) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (child && gtk_widget_get_realized(child)) sendFocusChange(child, event->in);
    return FALSE;
}

}  // namespace

static void zd_page_window_class_init(ZdPageWindowClass* windowClass) {
    GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(windowClass);
    widgetClass->realize = realize;
    widgetClass->get_preferred_width = preferredWidth;
    widgetClass->get_preferred_height = preferredHeight;
    widgetClass->size_allocate = sizeAllocate;
    widgetClass->focus_in_event = focusChanged;
    widgetClass->focus_out_event = focusChanged;
    GTK_CONTAINER_CLASS(windowClass)->check_resize = checkResize;
}

static void zd_page_window_init(ZdPageWindow* window) { window->active = FALSE; }

namespace webkit {

GtkWidget* pageWindowNew() {
    return GTK_WIDGET(g_object_new(zd_page_window_get_type(), "type", GTK_WINDOW_POPUP, nullptr));
}

void pageWindowSetActive(GtkWidget* window, bool active) {
    auto* page = reinterpret_cast<ZdPageWindow*>(window);
    if (!gtk_widget_get_realized(window) || static_cast<bool>(page->active) == active) return;
    page->active = active;
    // WebKit hears of it through the window's focus signals.
    sendFocusChange(window, active);
}

}  // namespace webkit
