#pragma once
// The rate limit as users write it, the way curl's and wget's --limit-rate
// take it: bytes per second, a number with an optional fraction and an
// optional suffix K, M or G (either case) for 1024, 1024² or 1024³.
#include <string>

// "500K" gives 512000. false for anything else: empty text, blanks, signs,
// other suffixes, a rate past kMaxLimitRate, or one that is not 0 but comes
// to less than a byte a second. A fraction of a byte is dropped.
bool ParseLimitRate(const std::string& text, int& bytesPerSecond);

// What a RATE must look like, for messages: "a rate in bytes per second ...".
std::string LimitRateForm();
