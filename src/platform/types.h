#pragma once
// The few Windows-style scalar types the engine's messages and threads use.
#include <cstdint>

using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Base of the program's own message numbers (1034 = WM_USER + 10, ...).
constexpr UINT WM_USER = 1024;

// Exit code reported by a thread that has not ended yet.
constexpr int STILL_ACTIVE = 259;
