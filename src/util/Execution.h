#pragma once
// The application's one way to move work off the main thread, back onto it, and onto a queue after a pause.
// All three may be called from any thread and return at once; none runs the block inside the call.
#include <functional>
#include <memory>

class DispatchQueue;

// Runs the block on a new serial queue of its own ("com.zendarox.block"): blocks of separate calls may run
// at the same time and finish in any order.
void performInBackground(std::function<void()> block);

// Queues the block on the main queue, also when called on the main thread; blocks run in submission order.
void performInMain(std::function<void()> block);

// Runs the block on the queue (the main queue when null or not given) once `delay` seconds have passed.
// The delay is counted in whole nanoseconds, truncated toward zero.
void performWithDelay(double delay, std::function<void()> block);
void performWithDelay(double delay, const std::shared_ptr<DispatchQueue>& queue, std::function<void()> block);
