#pragma once
// Message pumping: delivers the calling thread's pending events (socket
// notifications, posted and sent messages, timers) through Qt's per-thread
// event dispatcher. Every thread that calls these must have one: the main
// thread of a QCoreApplication and every CThread do.
#include <functional>

// Delivers pending events until none is left or more than `seconds` seconds
// have passed. When nothing is pending it waits a few milliseconds for the next
// event rather than returning at once, so a polling loop around it neither
// spins the CPU nor sees an event late.
void PumpMessages(int seconds);

// Delivers the events that are pending now and returns, without waiting for
// more: for a thread that waits for its work by other means.
void DeliverPendingMessages();

// A pause that keeps the thread's events flowing: delivers events as they come
// for `milliseconds`, or less once `done` (when given) returns true. Engine
// wait loops pause with this so data moves at the pace of the network, not of
// the loop.
void PumpFor(int milliseconds, const std::function<bool()>& done = {});
