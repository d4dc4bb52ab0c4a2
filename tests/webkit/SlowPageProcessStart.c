// Preloaded (LD_PRELOAD) into the page engine's child processes by a test: a page process (WebKitWebProcess)
// sleeps at its start for ZD_TEST_PAGE_PROCESS_DELAY seconds, as one may take to start on a busy machine. Any
// other program is left alone. Built without the sanitizers: the page processes are not instrumented.
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

__attribute__((constructor)) static void startSlowly(void) {
    if (strcmp(program_invocation_short_name, "WebKitWebProcess") != 0) return;
    const char* value = getenv("ZD_TEST_PAGE_PROCESS_DELAY");
    const double seconds = value ? atof(value) : 0;
    if (seconds <= 0) return;
    struct timespec left = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}
