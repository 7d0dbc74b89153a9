#pragma once
// The run flag and the program-wide shutdown signal. Every wait inside a job and
// every running HTTP request watches it, so closing the window stops all work promptly.

#include <atomic>
#include <chrono>

// 1 from start-up until the event loop has returned; jobs re-arm only while it is 1.
extern std::atomic<int> start_mode;

// True once shutdown has begun.
bool shutting_down();

// Sets the run flag to 0 and wakes every interruptible wait.
void request_shutdown();

// Undoes request_shutdown (tests that start and stop the machinery repeatedly).
void reset_shutdown_for_tests();

// Sleeps for `d` unless shutdown begins first. Returns false when shutdown cut it short.
bool interruptible_sleep(std::chrono::milliseconds d);
