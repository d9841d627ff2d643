#pragma once
// The launcher's immutable configuration records. Every field is a text that may be absent;
// absent is distinct from the empty text in equality, hashing and printing rules alike.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/text.hpp"

namespace Tavelin::Orbisk::Launcher {

// Build-time defaults, read from the "OrbiskDefaults.json" resource of the executable.
class LauncherBuildConfiguration {
public:
    LauncherBuildConfiguration(OptionalText serverUrl, OptionalText organizationId);

    const OptionalText& ServerUrl() const noexcept { return serverUrl_; }
    const OptionalText& OrganizationId() const noexcept { return organizationId_; }

    bool Equals(const LauncherBuildConfiguration& other) const noexcept;
    bool operator==(const LauncherBuildConfiguration& other) const noexcept { return Equals(other); }
    std::int32_t GetHashCode() const noexcept;
    std::string ToString() const;
    bool PrintMembers(std::string& builder) const;

    // The defaults embedded in the running executable, or the built-in fallback; never fails.
    // Windows only.
    static LauncherBuildConfiguration Load();
    // The defaults held by the bytes of the resource (none when it is missing); never fails.
    static LauncherBuildConfiguration FromResource(const std::string_view* resourceBytes);
    static LauncherBuildConfiguration Fallback();

private:
    OptionalText serverUrl_;
    OptionalText organizationId_;
};

// The configuration that the server returns for one preparation run.
class OrbiskConfiguration {
public:
    OrbiskConfiguration(OptionalText version, OptionalText payloadUrl, OptionalText sha256, OptionalText serverUrl,
                        OptionalText organizationId);

    const OptionalText& Version() const noexcept { return version_; }
    const OptionalText& PayloadUrl() const noexcept { return payloadUrl_; }
    const OptionalText& Sha256() const noexcept { return sha256_; }
    const OptionalText& ServerUrl() const noexcept { return serverUrl_; }
    const OptionalText& OrganizationId() const noexcept { return organizationId_; }

    bool Equals(const OrbiskConfiguration& other) const noexcept;
    bool operator==(const OrbiskConfiguration& other) const noexcept { return Equals(other); }
    std::int32_t GetHashCode() const noexcept;
    std::string ToString() const;
    bool PrintMembers(std::string& builder) const;

private:
    OptionalText version_;
    OptionalText payloadUrl_;
    OptionalText sha256_;
    OptionalText serverUrl_;
    OptionalText organizationId_;
};

// The effective options of one preparation run: the command line over the build-time defaults.
class LauncherOptions {
public:
    LauncherOptions(OptionalText serverUrl, OptionalText organizationId, OptionalText architecture);

    const OptionalText& ServerUrl() const noexcept { return serverUrl_; }
    const OptionalText& OrganizationId() const noexcept { return organizationId_; }
    const OptionalText& Architecture() const noexcept { return architecture_; }

    bool Equals(const LauncherOptions& other) const noexcept;
    bool operator==(const LauncherOptions& other) const noexcept { return Equals(other); }
    std::int32_t GetHashCode() const noexcept;
    std::string ToString() const;
    bool PrintMembers(std::string& builder) const;

    // Builds the options from the arguments (element 0 is the program's path and is never read)
    // over the given defaults. Throws InvalidOperationException when a default is absent and the
    // command line does not replace it.
    static LauncherOptions Build(const LauncherBuildConfiguration& defaults, const std::vector<std::string>& arguments);
    // The same over LauncherBuildConfiguration::Load(). Windows only.
    static LauncherOptions Load(const std::vector<std::string>& arguments);

private:
    OptionalText serverUrl_;
    OptionalText organizationId_;
    OptionalText architecture_;
};

}  // namespace Tavelin::Orbisk::Launcher
