#pragma once
// The loss of a connection to an X server, told to the part of the program that holds that connection. Xlib has
// one handler for a broken connection for the whole process (XSetIOErrorHandler): whichever library set it last
// would take every connection's loss, and Xlib's own ends the process. Each holder of a connection (the desktop
// window, the page engine: on one display or on two) names it here with what its loss means, and installs
// onConnectionLost as Xlib's handler, again after any library that may have set its own. A connection no holder
// named keeps Xlib's way. Xlib is not linked here: each holder installs the handler through its own Xlib.
struct _XDisplay;

namespace xserver {

// Runs inside Xlib's call that met the loss; it may leave that call by a long jump.
using ConnectionLost = void (*)(_XDisplay* display, void* context);

// Names the holder of a connection (in place of an earlier one of the same display) / forgets it: before the
// display is closed, as another connection may later get its address.
void watchConnection(_XDisplay* display, ConnectionLost handler, void* context);
void forgetConnection(_XDisplay* display);

// Xlib's I/O error handler for the whole process: calls the display's holder, and answers when that returns.
// Xlib then calls the display's own exit handler (XSetIOErrorExitHandler), which ends the process unless its
// holder set another.
int onConnectionLost(_XDisplay* display);

}  // namespace xserver
