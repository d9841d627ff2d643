#pragma once
// Bytes for tests: payloads of any size that are the same in every run, and digests as text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace Tavelin::Orbisk::Launcher::Testing {

enum class HexCase { Upper, Lower };

// Two hexadecimal digits per byte.
std::string HexText(std::span<const unsigned char> bytes, HexCase letters = HexCase::Upper);

// `size` bytes from a linear congruential generator started at `seed`: the same bytes for the same
// arguments, in every run and every program.
std::string PseudoRandomBytes(std::size_t size, std::uint32_t seed);

}  // namespace Tavelin::Orbisk::Launcher::Testing
