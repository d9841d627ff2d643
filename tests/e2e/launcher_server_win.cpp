#include "tests/e2e/launcher_server_win.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace Tavelin::Orbisk::Launcher::Testing {

std::string Sha256Hex(std::string_view bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        throw std::runtime_error("SHA-256 is not available");
    unsigned char digest[32] = {};
    const NTSTATUS status =
        BCryptHash(algorithm, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                   static_cast<ULONG>(bytes.size()), digest, sizeof digest);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (status != 0) throw std::runtime_error("SHA-256 failed");
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

std::string ReadFileBytes(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    if (!file) throw std::runtime_error("cannot read a file");
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string ConfigurationJson(const LoopbackServer& server, const PayloadServing& serving) {
    const nlohmann::json answer = {{"version", serving.Version},
                                   {"payloadUrl", std::string(PayloadPath).substr(1)},
                                   {"sha256", Sha256Hex(serving.Bytes)},
                                   {"serverUrl", server.Url()},
                                   {"organizationId", serving.OrganizationId}};
    return answer.dump();
}

void ServeLauncher(LoopbackServer& server, const PayloadServing& serving) {
    const auto shared = std::make_shared<const PayloadServing>(serving);
    const auto configuration = std::make_shared<const std::string>(ConfigurationJson(server, serving));
    server.Handle(ConfigurationPath, [shared, configuration](LoopbackConnection& connection) {
        if (shared->ConfigurationDelay.count() > 0 && !connection.Wait(shared->ConfigurationDelay)) return;
        connection.SendResponse(200, *configuration, {{"Content-Type", "application/json"}});
    });
    server.Handle(PayloadPath, [shared](LoopbackConnection& connection) {
        connection.SendHead(200, {{"Content-Type", "application/octet-stream"},
                                  {"Content-Length", std::to_string(shared->Bytes.size())}});
        connection.SendSlowly(shared->Bytes, shared->PieceSize, shared->PieceDelay);
    });
}

}  // namespace Tavelin::Orbisk::Launcher::Testing
