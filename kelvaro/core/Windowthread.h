// The one way across threads: work for a control is run on the window thread.
#ifndef KELVARO_WINDOWTHREAD_H
#define KELVARO_WINDOWTHREAD_H

#include <functional>

// Queues fn to run on the window (GUI) thread and returns at once. Calls from
// one thread run in the order they were queued.
void runOnWindowThread(std::function<void()> fn);

// Runs fn on the window thread and returns when it has run. Called on the
// window thread itself, it runs fn directly.
void runOnWindowThreadAndWait(std::function<void()> fn);

// True when called on the window thread.
bool onWindowThread();

#endif
