#pragma once
// SHA-256 by CNG for the tests, the demonstration and the benchmarks. What they check is the
// launcher's own digest check, so they compute the digests they serve apart from it.

#include <string>
#include <string_view>

#include "tests/support/bytes.hpp"

namespace Tavelin::Orbisk::Launcher::Testing {

// A digest over bytes that come in pieces (a payload too large to hold at once). Throws
// std::runtime_error when CNG fails.
class Sha256Hash {
public:
    Sha256Hash();
    ~Sha256Hash();
    Sha256Hash(const Sha256Hash&) = delete;
    Sha256Hash& operator=(const Sha256Hash&) = delete;

    void Add(std::string_view bytes);
    // The digest of everything added, as 64 hexadecimal digits; call it once, last.
    std::string Finish(HexCase letters = HexCase::Upper);

private:
    void* algorithm_ = nullptr;  // BCRYPT_ALG_HANDLE
    void* hash_ = nullptr;       // BCRYPT_HASH_HANDLE
};

// The digest of the bytes as 64 hexadecimal digits. Throws std::runtime_error when CNG fails.
std::string Sha256Hex(std::string_view bytes, HexCase letters = HexCase::Upper);

}  // namespace Tavelin::Orbisk::Launcher::Testing
