// Drives both record mappings with arbitrary bytes: a read either gives a record, no record, or a
// JsonReadException; any other outcome, or a sanitizer report, is a finding.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "configuration/launcher_json_context.hpp"

using namespace Tavelin::Orbisk::Launcher;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    try {
        if (auto configuration = ReadJson(document, LauncherJsonContext::OrbiskConfiguration())) {
            (void)configuration->ToString();
        }
    } catch (const JsonReadException&) {
    }
    try {
        (void)ReadJson(document, LauncherJsonContext::LauncherBuildConfiguration());
    } catch (const JsonReadException&) {
    }
    return 0;
}
