#pragma once
// WorkerThreads: the threads that run queued work (the dispatch queues' workers and the operation queues' shared
// ones) start here, so that a process can end that work before it ends. Work still running when the exit
// handlers run goes on under them while they tear down what it uses: libraries' objects, and OpenSSL's thread
// keys, after which a worker that ends never frees its per-thread state.
#include <functional>

class WorkerThreads {
public:
    // Starts a thread that runs `body`; false, and none started, once the process has ended its work.
    static bool start(std::function<void()> body);

    // Whether the process is ending its work: a worker idle for more leaves at once, a transfer stops.
    static bool ending();
    // Called when the process starts to end its work (to wake idle workers), or at once when it has started.
    static void whenEnding(std::function<void()> wake);

    // Ends the process's work before the process ends: on the main thread, before main returns. Each worker
    // finishes what it runs and ends, and is joined, its thread-local state freed with it; a block a worker
    // waits for on the main thread runs meanwhile (the rest of the main queue waits). What waits for something
    // that no longer comes (the workers used next to no processor time for a few seconds) is left as it is, with
    // a log line. Work queued later starts no thread. Answers how many workers were left.
    static int endWork();
    // How many workers run now (their threads have not ended).
    static int running();
};
