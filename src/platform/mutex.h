#pragma once
// Every object shared between threads carries one of these. It may be taken
// again by the thread that holds it, and is waited for without time limit.
#include <mutex>

using CMutex = std::recursive_mutex;
using CMutexLock = std::lock_guard<CMutex>;

// Copies a field out under its owner's mutex.
template <class T>
T LockedRead(CMutex& mutex, const T& field) {
  CMutexLock lock(mutex);
  return field;
}

// Writes a field under its owner's mutex.
template <class T, class U>
void LockedWrite(CMutex& mutex, T& field, U&& value) {
  CMutexLock lock(mutex);
  field = std::forward<U>(value);
}
