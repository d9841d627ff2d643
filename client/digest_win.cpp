// OrbiskClient::HasSha256Async: the SHA-256 digest of a file by CNG, compared with an expected
// hexadecimal text. bcrypt.dll is looked up at run time from the system folder only.

#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <cstdint>

#include "client/orbisk_client.hpp"
#include "configuration/system_library_win.hpp"
#include "configuration/unique_resource_win.hpp"
#include "configuration/win_text.hpp"

namespace Tavelin::Orbisk::Launcher {

namespace {

struct Cng {
    decltype(&::BCryptOpenAlgorithmProvider) openAlgorithm;
    decltype(&::BCryptCloseAlgorithmProvider) closeAlgorithm;
    decltype(&::BCryptCreateHash) createHash;
    decltype(&::BCryptHashData) hashData;
    decltype(&::BCryptFinishHash) finishHash;
    decltype(&::BCryptDestroyHash) destroyHash;

    bool Complete() const noexcept {
        return openAlgorithm && closeAlgorithm && createHash && hashData && finishHash && destroyHash;
    }
};

const Cng& CngFunctions() noexcept {
    static const Cng functions{
        SystemFunction<decltype(&::BCryptOpenAlgorithmProvider)>(L"bcrypt.dll", "BCryptOpenAlgorithmProvider"),
        SystemFunction<decltype(&::BCryptCloseAlgorithmProvider)>(L"bcrypt.dll", "BCryptCloseAlgorithmProvider"),
        SystemFunction<decltype(&::BCryptCreateHash)>(L"bcrypt.dll", "BCryptCreateHash"),
        SystemFunction<decltype(&::BCryptHashData)>(L"bcrypt.dll", "BCryptHashData"),
        SystemFunction<decltype(&::BCryptFinishHash)>(L"bcrypt.dll", "BCryptFinishHash"),
        SystemFunction<decltype(&::BCryptDestroyHash)>(L"bcrypt.dll", "BCryptDestroyHash"),
    };
    return functions;
}

constexpr bool Succeeded(NTSTATUS status) noexcept { return status >= 0; }

using Digest = std::array<unsigned char, 32>;

// Feeds every byte of the open file to a SHA-256 engine; the engine is released before it
// answers. False on any failure.
bool HashFile(HANDLE file, Digest& digest) noexcept {
    const Cng& cng = CngFunctions();
    if (!cng.Complete()) return false;

    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!Succeeded(cng.openAlgorithm(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool hashed = Succeeded(cng.createHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    if (hashed) {
        // Reads of one download chunk: under Wine each read is a system call of its own, and 4 KiB
        // reads cost a large file a tenth more time than these.
        unsigned char buffer[65536];
        for (;;) {
            DWORD read = 0;
            if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) {
                hashed = false;
                break;
            }
            if (read == 0) break;
            if (!Succeeded(cng.hashData(hash, buffer, read, 0))) {
                hashed = false;
                break;
            }
        }
        if (hashed) hashed = Succeeded(cng.finishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
        if (!Succeeded(cng.destroyHash(hash))) hashed = false;
    }
    if (!Succeeded(cng.closeAlgorithm(algorithm, 0))) hashed = false;
    return hashed;
}

char UpperAscii(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The digest as 64 upper-case hexadecimal digits, compared ordinally without regard to case.
bool DigestEquals(const Digest& digest, const std::string& expected) noexcept {
    static constexpr char digits[] = "0123456789ABCDEF";
    if (expected.size() != digest.size() * 2) return false;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        if (UpperAscii(expected[2 * i]) != digits[digest[i] >> 4]) return false;
        if (UpperAscii(expected[2 * i + 1]) != digits[digest[i] & 0x0F]) return false;
    }
    return true;
}

}  // namespace

bool OrbiskClient::HasSha256Async(const std::string& path, const OptionalText& expected) noexcept {
    try {
        // A path with a NUL in it names no file (Windows would stop reading the name there).
        if (path.find('\0') != std::string::npos) return false;
        // An existing file only, for reading; other openers may read it too but neither write nor
        // delete it while it is hashed, and a file already held for writing is refused.
        UniqueFile file(CreateFileW(ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!file) return false;
        Digest digest{};
        bool hashed = HashFile(file.Get(), digest);
        // Closed before the answer: a verified file is moved at once.
        if (!file.Reset()) hashed = false;
        return hashed && expected.has_value() && DigestEquals(digest, *expected);
    } catch (...) {
        return false;
    }
}

}  // namespace Tavelin::Orbisk::Launcher
