/*
 * Test byte helpers: HexText spells each byte as two digits, high nibble first, and
 * PseudoRandomBytes fills a buffer from a 32-bit linear congruential generator.
 */
#include "tests/support/bytes.hpp"

namespace Tavelin::Orbisk::Launcher::Testing {

std::string HexText(std::span<const unsigned char> bytes, HexCase letters) {
    const char* const digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        // Byte 0x3C gives digits[3] then digits[12], so "3C", or "3c" with HexCase::Lower.
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::string PseudoRandomBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

}  // namespace Tavelin::Orbisk::Launcher::Testing
