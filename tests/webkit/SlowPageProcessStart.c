// Preloaded (LD_PRELOAD) into the page engine's child processes by a test: a page process (WebKitWebProcess)
// waits at its start until the file ZD_TEST_PAGE_PROCESS_GATE names exists, as one may take long to start on a
// busy machine; the test opens the gate when it has done its part. Any other program is left alone. Built
// without the sanitizers: the page processes are not instrumented.
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

__attribute__((constructor)) static void startSlowly(void) {
    if (strcmp(program_invocation_short_name, "WebKitWebProcess") != 0) return;
    const char* gate = getenv("ZD_TEST_PAGE_PROCESS_GATE");
    if (!gate || !*gate) return;
    while (access(gate, F_OK) != 0) {
        struct timespec left = {0, 10 * 1000 * 1000};
        while (nanosleep(&left, &left) == -1 && errno == EINTR) {
        }
    }
}
