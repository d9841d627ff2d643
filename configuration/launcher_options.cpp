/*
 * These functions turn the build-time defaults and the command line into launcher options.
 * FromResource parses the embedded JSON. It falls back to a fixed local server URL and an empty
 * organization when the resource is absent, cannot be read or is the JSON null literal. Build then
 * lets command-line options override those defaults, requires a server and an organization, and
 * normalizes both.
 */
#include "configuration/failure.hpp"
#include "configuration/launcher_json_context.hpp"
#include "configuration/records.hpp"
#include "configuration/text.hpp"

#include <utility>

namespace Tavelin::Orbisk::Launcher {

LauncherBuildConfiguration LauncherBuildConfiguration::Fallback() {
    return LauncherBuildConfiguration("https://localhost:5001", "");
}

LauncherBuildConfiguration LauncherBuildConfiguration::FromResource(const std::string_view* resourceBytes) {
    if (resourceBytes == nullptr) return Fallback();
    try {
        auto read = ReadJson(*resourceBytes, LauncherJsonContext::LauncherBuildConfiguration());
        if (read) return std::move(*read);
    } catch (const JsonReadException&) {
        // A resource that cannot be read gives the fallback, silently.
    }
    return Fallback();
}

LauncherOptions LauncherOptions::Build(const LauncherBuildConfiguration& defaults,
                                       const std::vector<std::string>& arguments) {
    OptionalText server = defaults.ServerUrl();
    OptionalText organization = defaults.OrganizationId();
    OptionalText architecture = "x64";

    // The loop starts at 1 to skip the program path. Option names are compared case-insensitively,
    // unknown arguments are skipped, and a later occurrence overrides an earlier one: "--SERVER a
    // --server b" leaves b.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        OptionalText* target = nullptr;
        if (Text::EqualsLowerInvariant(argument, "--server")) {
            target = &server;
        } else if (Text::EqualsLowerInvariant(argument, "--organization") ||
                   Text::EqualsLowerInvariant(argument, "--org-id")) {
            target = &organization;
        } else if (Text::EqualsLowerInvariant(argument, "--architecture")) {
            target = &architecture;
        } else {
            continue;
        }
        // A trailing option without a value leaves whatever value that field already had.
        if (i + 1 >= arguments.size()) break;  // an option without its value is ignored
        *target = arguments[++i];
    }

    // A field is absent only when the defaults lack it and no option set it. The fallback's empty
    // organization counts as present and passes this check.
    if (!server) {
        throw InvalidOperationException("The build-time defaults name no server URL and no --server option gives one.");
    }
    if (!organization) {
        throw InvalidOperationException(
            "The build-time defaults name no organization id and no --organization or --org-id option gives one.");
    }

    std::string serverUrl = Text::Trim(*server);
    while (!serverUrl.empty() && serverUrl.back() == '/') serverUrl.pop_back();
    return LauncherOptions(std::move(serverUrl), Text::Trim(*organization), std::move(architecture));
}

}  // namespace Tavelin::Orbisk::Launcher
