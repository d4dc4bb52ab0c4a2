#pragma once
// The program never sets a locale: it reads and writes numbers and text in the C locale. SDL's X11 video sets the
// process's locale to the user's for a moment while it opens the input method, and it may do so on a thread of
// its own while the others run. A thread that calls keepCLocaleOnThisThread keeps the C locale as its own
// through such a moment (a Russian locale's decimal comma would otherwise reach strtod, printf and the JSON
// reader and writer on that thread). Every thread of the program calls it first.
void keepCLocaleOnThisThread();
