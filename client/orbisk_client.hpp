#pragma once
// The payload client: the configuration request, the payload cache and download, the digest check
// and the payload start. A static class without state; the "...Async" operations run on the
// calling worker thread, block until done, and return their result or throw.

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "configuration/failure.hpp"
#include "configuration/records.hpp"

namespace Tavelin::Orbisk::Launcher {

class HttpClient;
class PayloadProcess;

// A failure of the configuration request that the user sees as a server failure.
ORBISK_DECLARE_FAILURE(OrbiskServerException, LauncherException);
// A failure of the payload download or its caching.
ORBISK_DECLARE_FAILURE(OrbiskPayloadException, LauncherException);

class OrbiskClient {
public:
    using DetailReport = std::function<void(const std::string& detail)>;
    using ProgressReport = std::function<void(const std::string& stage, const std::string& detail, int percent)>;

    // The validated and merged configuration for the options' architecture.
    static OrbiskConfiguration GetConfigurationAsync(HttpClient& client, const LauncherOptions& options,
                                                     std::stop_token token, const DetailReport& detailReport);

    // Exactly 64 characters, each 0-9, A-F or a-f.
    static bool IsSha256(const OptionalText& text) noexcept;

    // Whether the file's SHA-256 digest equals `expected`, ignoring letter case; false on every
    // failure. Reads the file to its end; takes no token.
    static bool HasSha256Async(const std::string& path, const OptionalText& expected) noexcept;

    // The full path of a verified payload file in the per-user cache.
    static std::string GetOrDownloadPayloadAsync(HttpClient& client, const LauncherOptions& options,
                                                 const OrbiskConfiguration& configuration,
                                                 const ProgressReport& progress, std::stop_token token);

    // "0 B", "1.5 KB", "3.0 MB": one decimal, culture-invariant.
    static std::string FormatBytes(std::int64_t bytes);

    // Starts the payload with "--host" and "--org-id"; the caller owns the process handle.
    static std::unique_ptr<PayloadProcess> StartPayload(const std::string& payloadPath,
                                                        const OrbiskConfiguration& configuration);
};

}  // namespace Tavelin::Orbisk::Launcher
