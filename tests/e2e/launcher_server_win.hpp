#pragma once
// What a configuration server gives the launcher, on a loopback server: the x64 configuration and
// the payload it names, with delays where a test or the demonstration wants to watch a stage.

#include <chrono>
#include <cstddef>
#include <string>

#include "tests/support/loopback_server.hpp"

namespace Tavelin::Orbisk::Launcher::Testing {

inline constexpr char ConfigurationPath[] = "/api/ClientDownloads/Orbisk/config/x64";
inline constexpr char PayloadPath[] = "/downloads/Kaldero_Desktop.exe";

struct PayloadServing {
    std::string Version;  // names the cache folder
    std::string Bytes;    // the payload file as served
    std::string OrganizationId = "served-org";
    // Before the configuration is answered (the server's own stop ends the wait).
    std::chrono::milliseconds ConfigurationDelay{0};
    // The payload body goes out in pieces of this size, each after this delay.
    std::size_t PieceSize = 65536;
    std::chrono::milliseconds PieceDelay{0};
};

// The configuration answer: the version, the payload path, the digest of the bytes (lower-case
// hexadecimal), the server's own URL and the organisation id.
std::string ConfigurationJson(const LoopbackServer& server, const PayloadServing& serving);
// The same for a payload that is served at PayloadPath by other means (one too large to hold at
// once), with its digest as given.
std::string ConfigurationJson(const LoopbackServer& server, const std::string& version, const std::string& sha256,
                              const std::string& organizationId);

// Installs the handlers of ConfigurationPath and PayloadPath.
void ServeLauncher(LoopbackServer& server, const PayloadServing& serving);

}  // namespace Tavelin::Orbisk::Launcher::Testing
