#pragma once
// How the server learns that it is to stop: SIGINT or SIGTERM on POSIX systems, a
// console control event (Ctrl+C, Ctrl+Break, the console closing, log-off) on Windows.

// Call first in main(), before any thread is started.
void prepare_stop_signal();

// Blocks until a stop request arrives.
void wait_for_stop_signal();
