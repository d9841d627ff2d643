/*
 * Turns a PayloadServing into the configuration answer and registers the two loopback handlers.
 * The configuration JSON is built once, when ServeLauncher runs, and the payload handler streams
 * the stored bytes. Both handlers hold shared copies of the serving, so the caller's struct need
 * not outlive the call.
 */
#include "tests/e2e/launcher_server_win.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "tests/support/sha256_win.hpp"

namespace Tavelin::Orbisk::Launcher::Testing {

std::string ConfigurationJson(const LoopbackServer& server, const PayloadServing& serving) {
    return ConfigurationJson(server, serving.Version, Sha256Hex(serving.Bytes, HexCase::Lower), serving.OrganizationId);
}

std::string ConfigurationJson(const LoopbackServer& server, const std::string& version, const std::string& sha256,
                              const std::string& organizationId) {
    const nlohmann::json answer = {{"version", version},
                                   {"payloadUrl", std::string(PayloadPath).substr(1)},
                                   {"sha256", sha256},
                                   {"serverUrl", server.Url()},
                                   {"organizationId", organizationId}};
    return answer.dump();
}

void ServeLauncher(LoopbackServer& server, const PayloadServing& serving) {
    // The handlers may run long after this call returns, so they capture this shared copy rather
    // than the reference.
    const auto shared = std::make_shared<const PayloadServing>(serving);
    const auto configuration = std::make_shared<const std::string>(ConfigurationJson(server, serving));
    server.Handle(ConfigurationPath, [shared, configuration](LoopbackConnection& connection) {
        // When the wait ends early because the server is stopping, no response is sent.
        if (shared->ConfigurationDelay.count() > 0 && !connection.Wait(shared->ConfigurationDelay)) return;
        connection.SendResponse(200, *configuration, {{"Content-Type", "application/json"}});
    });
    server.Handle(PayloadPath, [shared](LoopbackConnection& connection) {
        // The full Content-Length is announced before any of the body, which then follows piece by
        // piece.
        connection.SendHead(200, {{"Content-Type", "application/octet-stream"},
                                  {"Content-Length", std::to_string(shared->Bytes.size())}});
        connection.SendSlowly(shared->Bytes, shared->PieceSize, shared->PieceDelay);
    });
}

}  // namespace Tavelin::Orbisk::Launcher::Testing
