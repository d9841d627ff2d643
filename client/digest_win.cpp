// OrbiskClient::HasSha256Async: the SHA-256 digest of a file by CNG, compared with an expected
// hexadecimal text. bcrypt.dll is looked up at run time from the system folder only.

#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <cstdint>

#include "client/orbisk_client.hpp"
#include "client/payload_download.hpp"
#include "configuration/system_library_win.hpp"
#include "configuration/unique_resource_win.hpp"
#include "configuration/win_text.hpp"

namespace Tavelin::Orbisk::Launcher {

namespace {

// The CNG functions, bound once from the system folder's bcrypt.dll.
struct CngApi {
    decltype(&::BCryptOpenAlgorithmProvider) OpenAlgorithmProvider = nullptr;
    decltype(&::BCryptCloseAlgorithmProvider) CloseAlgorithmProvider = nullptr;
    decltype(&::BCryptCreateHash) CreateHash = nullptr;
    decltype(&::BCryptHashData) HashData = nullptr;
    decltype(&::BCryptFinishHash) FinishHash = nullptr;
    decltype(&::BCryptDestroyHash) DestroyHash = nullptr;

    bool Complete() const noexcept {
        return OpenAlgorithmProvider && CloseAlgorithmProvider && CreateHash && HashData && FinishHash && DestroyHash;
    }

    static const CngApi& Get() noexcept {
        static const CngApi api = [] {
            const SystemLibrary& library = SystemLibrary::Get(SystemLibrary::BCrypt);
            CngApi table;
            library.Bind("BCryptOpenAlgorithmProvider", table.OpenAlgorithmProvider);
            library.Bind("BCryptCloseAlgorithmProvider", table.CloseAlgorithmProvider);
            library.Bind("BCryptCreateHash", table.CreateHash);
            library.Bind("BCryptHashData", table.HashData);
            library.Bind("BCryptFinishHash", table.FinishHash);
            library.Bind("BCryptDestroyHash", table.DestroyHash);
            return table;
        }();
        return api;
    }
};

// An algorithm provider, closed through the table.
struct CngAlgorithmTraits {
    using Type = BCRYPT_ALG_HANDLE;
    static constexpr Type Invalid() noexcept { return nullptr; }
    static bool Close(Type value) noexcept { return BCRYPT_SUCCESS(CngApi::Get().CloseAlgorithmProvider(value, 0)); }
};
using UniqueCngAlgorithm = UniqueResource<CngAlgorithmTraits>;

// A hash object, destroyed through the table.
struct CngHashTraits {
    using Type = BCRYPT_HASH_HANDLE;
    static constexpr Type Invalid() noexcept { return nullptr; }
    static bool Close(Type value) noexcept { return BCRYPT_SUCCESS(CngApi::Get().DestroyHash(value)); }
};
using UniqueCngHash = UniqueResource<CngHashTraits>;

using Digest = std::array<unsigned char, 32>;  // SHA-256's 256 bits

// Feeds every byte of the open file to a SHA-256 engine; the engine is released before it
// answers. False on any failure.
bool HashFile(HANDLE file, Digest& digest) noexcept {
    const CngApi& cng = CngApi::Get();
    if (!cng.Complete()) return false;

    UniqueCngAlgorithm algorithm;
    if (!BCRYPT_SUCCESS(cng.OpenAlgorithmProvider(algorithm.Put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
    UniqueCngHash hash;
    bool hashed = BCRYPT_SUCCESS(cng.CreateHash(algorithm.Get(), hash.Put(), nullptr, 0, nullptr, 0, 0));
    if (hashed) {
        // Reads of one download chunk: under Wine each read is a system call of its own, and 4 KiB
        // reads cost a large file a tenth more time than these.
        unsigned char buffer[PayloadDownload::ChunkSize];
        for (;;) {
            DWORD read = 0;
            if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) {
                hashed = false;
                break;
            }
            if (read == 0) break;
            if (!BCRYPT_SUCCESS(cng.HashData(hash.Get(), buffer, read, 0))) {
                hashed = false;
                break;
            }
        }
        if (hashed) {
            hashed = BCRYPT_SUCCESS(cng.FinishHash(hash.Get(), digest.data(), static_cast<ULONG>(digest.size()), 0));
        }
    }
    // The hash before the provider it was made by.
    if (!hash.Reset()) hashed = false;
    if (!algorithm.Reset()) hashed = false;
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
