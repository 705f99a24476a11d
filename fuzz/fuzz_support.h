// What the fuzz targets share: a property check that stops the run with a
// message (libFuzzer then saves the input as a crash), and the bytes of an
// input split in pieces the way a network would split them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Aborts with `what` (and `detail`, shown escaped) when `condition` is false.
void Require(bool condition, const char* what, const std::string& detail = "");

// `text` with control bytes and bytes above 0x7E written as \xNN.
std::string Escaped(const std::string& text);

// An input that carries its own split pattern: the first byte says how long
// the pattern is, the pattern follows, then the bytes to split.
struct PatternedInput {
  std::string pattern;
  std::string bytes;
};
PatternedInput TakePattern(const std::uint8_t* data, std::size_t size);

// `bytes` cut into pieces whose lengths are drawn from `seed`, one piece per
// byte of it (length 1 to 64 each); the last piece takes the rest.
std::vector<std::string> SplitBySeed(const std::string& bytes, const std::string& seed);
