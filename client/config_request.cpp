#include "client/config_request.hpp"

#include "client/orbisk_client.hpp"
#include "configuration/failure.hpp"

namespace Tavelin::Orbisk::Launcher {

bool OrbiskClient::IsSha256(const OptionalText& text) noexcept {
    if (!text || text->size() != 64) return false;
    for (const char c : *text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!hex) return false;
    }
    return true;
}

namespace ConfigurationRequest {

Uri ParseServerUrl(const OptionalText& serverUrl) {
    const std::string text = serverUrl.value_or(std::string{});
    std::optional<Uri> uri = Uri::Parse(text);
    if (!uri || !IsAbsoluteHttpUri(*uri)) {
        const std::string excerpt = Text::Excerpt(text, Text::FailureExcerptBytes);
        throw OrbiskServerException(std::string(InvalidServerUrlMessage),
                                    std::make_exception_ptr(UriFormatException(excerpt)));
    }
    return *std::move(uri);
}

std::string RequestUri(const Uri& serverUrl, std::string_view architecture) {
    std::string reference(ConfigurationPath);
    reference.append(architecture);
    const std::optional<Uri> relative = Uri::Parse(reference);
    if (!relative) throw UriFormatException(Text::Excerpt(reference, Text::FailureExcerptBytes));
    return ResolveUri(serverUrl, *relative).ToString();
}

namespace {

// The payload's command line is a NUL-terminated string: a text holding U+0000 would be cut there.
bool HoldsNul(const OptionalText& text) noexcept { return text && text->find('\0') != std::string::npos; }

}  // namespace

bool IsPlainFolderName(const OptionalText& version) noexcept {
    if (!version || version->empty() || *version == "." || *version == "..") return false;
    for (const char c : *version) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
        switch (c) {
            case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
                return false;
            default:
                break;
        }
    }
    return version->back() != '.' && version->back() != ' ';
}

bool IsValidConfiguration(const std::optional<OrbiskConfiguration>& answer) noexcept {
    return answer.has_value() && !Text::IsBlank(answer->Version()) && !Text::IsBlank(answer->PayloadUrl()) &&
           OrbiskClient::IsSha256(answer->Sha256()) && IsPlainFolderName(answer->Version()) &&
           !HoldsNul(answer->ServerUrl()) && !HoldsNul(answer->OrganizationId());
}

OrbiskConfiguration Merge(const OrbiskConfiguration& answer, const LauncherOptions& options) {
    const OptionalText& serverUrl = Text::IsBlank(answer.ServerUrl()) ? options.ServerUrl() : answer.ServerUrl();
    const OptionalText& organizationId =
        Text::IsBlank(options.OrganizationId()) ? answer.OrganizationId() : options.OrganizationId();
    return OrbiskConfiguration(answer.Version(), answer.PayloadUrl(), answer.Sha256(), serverUrl, organizationId);
}

}  // namespace ConfigurationRequest
}  // namespace Tavelin::Orbisk::Launcher
