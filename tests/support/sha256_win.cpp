/*
 * Computes SHA-256 digests through CNG: the constructor opens an algorithm provider and a hash
 * object, Add feeds bytes into that object, and Finish turns the 32-byte digest into hex text.
 * Sha256Hex runs that sequence once over a single buffer.
 */
#include "tests/support/sha256_win.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>

namespace Tavelin::Orbisk::Launcher::Testing {

Sha256Hash::Sha256Hash() {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        throw std::runtime_error("SHA-256 is not available");
    algorithm_ = algorithm;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // If the hash object cannot be made, the provider is closed here, because a constructor that
    // throws never runs the destructor.
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
        BCryptCloseAlgorithmProvider(algorithm, 0);
        throw std::runtime_error("SHA-256 is not available");
    }
    hash_ = hash;
}

Sha256Hash::~Sha256Hash() {
    BCryptDestroyHash(hash_);
    BCryptCloseAlgorithmProvider(algorithm_, 0);
}

void Sha256Hash::Add(std::string_view bytes) {
    if (BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                       static_cast<ULONG>(bytes.size()), 0) != 0) {
        throw std::runtime_error("SHA-256 failed");
    }
}

std::string Sha256Hash::Finish(HexCase letters) {
    // A SHA-256 digest is 32 bytes, which gives the 64 hex digits.
    unsigned char digest[32] = {};
    if (BCryptFinishHash(hash_, digest, sizeof digest, 0) != 0) throw std::runtime_error("SHA-256 failed");
    return HexText(digest, letters);
}

std::string Sha256Hex(std::string_view bytes, HexCase letters) {
    Sha256Hash hash;
    hash.Add(bytes);
    return hash.Finish(letters);
}

}  // namespace Tavelin::Orbisk::Launcher::Testing
