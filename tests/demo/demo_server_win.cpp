// The demonstration server: a console program on 127.0.0.1 that serves the x64 configuration and
// the payload it names, a little slowed so that every stage of the launcher can be watched.
//
//   orbisk_demo_server PAYLOAD.exe [--download-ms N] [--lifetime-s N]
//
// The configuration carries the payload's real SHA-256 digest, computed at start, and a version
// made from it, so that a changed payload gets a cache folder of its own. Prints "url=..." once it
// listens, then one line per request. Ends after --lifetime-s seconds (default 600) or when it is
// killed.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "configuration/command_line_win.hpp"
#include "configuration/win_text.hpp"
#include "tests/e2e/launcher_server_win.hpp"
#include "tests/support/files.hpp"
#include "tests/support/sha256_win.hpp"

using namespace Tavelin::Orbisk::Launcher;
using namespace Tavelin::Orbisk::Launcher::Testing;

namespace {

void Say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int wmain() {
    try {
        const std::vector<std::string> args = CommandLineArguments();
        if (args.size() < 2) {
            std::fputs("usage: orbisk_demo_server PAYLOAD.exe [--download-ms N] [--lifetime-s N]\n", stderr);
            return 2;
        }
        int downloadMs = 5000;
        int lifetimeS = 600;
        for (size_t i = 2; i + 1 < args.size(); i += 2) {
            if (args[i] == "--download-ms") downloadMs = std::stoi(args[i + 1]);
            if (args[i] == "--lifetime-s") lifetimeS = std::stoi(args[i + 1]);
        }
        PayloadServing serving;
        serving.Bytes = ReadFileOrThrow(ToWide(args[1]));
        const std::string digest = Sha256Hex(serving.Bytes, HexCase::Lower);
        serving.Version = "demo-" + digest.substr(0, 12);
        serving.OrganizationId = "demo-org";
        serving.ConfigurationDelay = std::chrono::milliseconds(1500);  // long enough to see the first stage
        serving.PieceSize = 16 * 1024;
        const size_t pieces = (serving.Bytes.size() + serving.PieceSize - 1) / serving.PieceSize;
        serving.PieceDelay = std::chrono::milliseconds(pieces == 0 ? 0 : downloadMs / static_cast<int>(pieces));

        LoopbackServer server;
        ServeLauncher(server, serving);
        Say("url=" + server.Url());
        Say("version=" + serving.Version + " sha256=" + digest + " size=" + std::to_string(serving.Bytes.size()));
        size_t reported = 0;
        for (int waited = 0; waited < lifetimeS * 10; ++waited) {
            Sleep(100);
            const auto requests = server.Requests();
            for (; reported < requests.size(); ++reported)
                Say("request: " + requests[reported].method + " " + requests[reported].target);
        }
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "orbisk_demo_server: %s\n", failure.what());
        return 1;
    }
}
