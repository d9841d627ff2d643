/*
 * These functions give the three configuration records value semantics: memberwise equality, a
 * 32-bit hash and a text form. Three shared helpers do the work. HashRecord seeds the hash with
 * the record's type name and folds in each field. PrintRecordMembers writes label and value pairs.
 * RecordToString wraps them as "Name { ... }".
 */
#include "configuration/records.hpp"

#include <functional>
#include <initializer_list>
#include <utility>

namespace Tavelin::Orbisk::Launcher {

namespace {

// The member keeps only a reference to the record's field, which is enough because the braced list
// it sits in lives until the end of the call that receives it.
struct Member {
    std::string_view piece;
    const OptionalText& value;
};

// Each field multiplies the running hash by a constant and adds its own hash, with an absent field
// contributing 0. std::hash differs between standard libraries, so the values are consistent only
// within one build. Equal records always hash alike.
std::int32_t HashRecord(std::string_view typeName, std::initializer_list<const OptionalText*> fields) {
    // 32-bit wrapping arithmetic, done unsigned to stay defined.
    auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(typeName));
    for (const OptionalText* field : fields) {
        const auto fieldHash = *field ? static_cast<std::uint32_t>(std::hash<std::string>{}(**field)) : 0u;
        // The arithmetic wraps modulo 2^32. For example, a running hash of 1 and a field hash of 2
        // give 0xA5555529 + 2 = 0xA555552B.
        hash = hash * 0xA5555529u + fieldHash;
    }
    // The conversion to a signed type is modular, so 0xA555552B comes out negative.
    return static_cast<std::int32_t>(hash);
}

// An absent field prints nothing after its label, so it looks the same as an empty string:
// "OrganizationId = }". The function returns true in every case.
bool PrintRecordMembers(std::string& builder, std::initializer_list<Member> members) {
    for (const Member& member : members) {
        builder += member.piece;
        if (member.value) builder += *member.value;
    }
    return true;
}

template <class Record>
std::string RecordToString(std::string_view name, const Record& record) {
    std::string builder(name);
    builder += " { ";
    if (record.PrintMembers(builder)) builder += ' ';
    builder += '}';
    return builder;
}

}  // namespace

// LauncherBuildConfiguration

LauncherBuildConfiguration::LauncherBuildConfiguration(OptionalText serverUrl, OptionalText organizationId)
    : serverUrl_(std::move(serverUrl)), organizationId_(std::move(organizationId)) {}

bool LauncherBuildConfiguration::Equals(const LauncherBuildConfiguration& other) const noexcept {
    // The optionals compare by value. Two absent fields are equal, but an absent field and an
    // empty string are not.
    return this == &other || (serverUrl_ == other.serverUrl_ && organizationId_ == other.organizationId_);
}

std::int32_t LauncherBuildConfiguration::GetHashCode() const noexcept {
    return HashRecord("LauncherBuildConfiguration", {&serverUrl_, &organizationId_});
}

bool LauncherBuildConfiguration::PrintMembers(std::string& builder) const {
    return PrintRecordMembers(builder, {{"ServerUrl = ", serverUrl_}, {", OrganizationId = ", organizationId_}});
}

std::string LauncherBuildConfiguration::ToString() const { return RecordToString("LauncherBuildConfiguration", *this); }

// OrbiskConfiguration

OrbiskConfiguration::OrbiskConfiguration(OptionalText version, OptionalText payloadUrl, OptionalText sha256,
                                         OptionalText serverUrl, OptionalText organizationId)
    : version_(std::move(version)),
      payloadUrl_(std::move(payloadUrl)),
      sha256_(std::move(sha256)),
      serverUrl_(std::move(serverUrl)),
      organizationId_(std::move(organizationId)) {}

bool OrbiskConfiguration::Equals(const OrbiskConfiguration& other) const noexcept {
    return this == &other ||
           (version_ == other.version_ && payloadUrl_ == other.payloadUrl_ && sha256_ == other.sha256_ &&
            serverUrl_ == other.serverUrl_ && organizationId_ == other.organizationId_);
}

std::int32_t OrbiskConfiguration::GetHashCode() const noexcept {
    return HashRecord("OrbiskConfiguration", {&version_, &payloadUrl_, &sha256_, &serverUrl_, &organizationId_});
}

bool OrbiskConfiguration::PrintMembers(std::string& builder) const {
    return PrintRecordMembers(builder, {{"Version = ", version_},
                                        {", PayloadUrl = ", payloadUrl_},
                                        {", Sha256 = ", sha256_},
                                        {", ServerUrl = ", serverUrl_},
                                        {", OrganizationId = ", organizationId_}});
}

std::string OrbiskConfiguration::ToString() const { return RecordToString("OrbiskConfiguration", *this); }

// LauncherOptions

LauncherOptions::LauncherOptions(OptionalText serverUrl, OptionalText organizationId, OptionalText architecture)
    : serverUrl_(std::move(serverUrl)),
      organizationId_(std::move(organizationId)),
      architecture_(std::move(architecture)) {}

bool LauncherOptions::Equals(const LauncherOptions& other) const noexcept {
    return this == &other || (serverUrl_ == other.serverUrl_ && organizationId_ == other.organizationId_ &&
                              architecture_ == other.architecture_);
}

// The type name seeds the hash, so records of different types with equal field values still start
// from different seeds.
std::int32_t LauncherOptions::GetHashCode() const noexcept {
    return HashRecord("LauncherOptions", {&serverUrl_, &organizationId_, &architecture_});
}

bool LauncherOptions::PrintMembers(std::string& builder) const {
    return PrintRecordMembers(
        builder,
        {{"ServerUrl = ", serverUrl_}, {", OrganizationId = ", organizationId_}, {", Architecture = ", architecture_}});
}

std::string LauncherOptions::ToString() const { return RecordToString("LauncherOptions", *this); }

}  // namespace Tavelin::Orbisk::Launcher
