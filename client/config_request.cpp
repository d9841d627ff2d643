/*
 * Holds the portable checks around the configuration request. The server URL must parse as an
 * absolute http or https URI, and the request URI is the configuration path plus the architecture,
 * resolved against it. The server's answer is accepted only if its version, payload URL and digest
 * are well formed and its texts can go onto a command line. Merge then takes the server URL and
 * organisation id from the answer or from the launcher options.
 */
#include "client/config_request.hpp"

#include "client/orbisk_client.hpp"
#include "configuration/failure.hpp"

namespace Tavelin::Orbisk::Launcher {

bool OrbiskClient::IsSha256(const OptionalText& text) noexcept {
    // Exactly 64 hexadecimal digits in either case, two for each of SHA-256's 32 bytes; an absent
    // text fails.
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
        // Only the start of a long URL goes into the cause's message.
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

// Windows opens the device, not a file, for these names, whatever follows them after a dot. It
// takes the superscript digits 1, 2 and 3 for digits after COM and LPT (written here in UTF-8).
bool IsReservedDeviceName(std::string_view name) noexcept {
    // Only the part before the first dot is compared, with trailing blanks dropped: "nul.tar.gz"
    // gives "nul", and "CON .x" gives "CON".
    name = name.substr(0, name.find('.'));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    // clang-format off
    static constexpr std::string_view kNames[] = {
        "con", "prn", "aux", "nul", "conin$", "conout$",
        "com0", "com1", "com2", "com3", "com4", "com5", "com6", "com7", "com8", "com9",
        "lpt0", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9",
        "com\xC2\xB9", "com\xC2\xB2", "com\xC2\xB3", "lpt\xC2\xB9", "lpt\xC2\xB2", "lpt\xC2\xB3",
    };
    // clang-format on
    for (const std::string_view reserved : kNames) {
        if (name.size() != reserved.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            char c = name[i];
            // Only ASCII letters are folded to lower case; every other byte, including those of
            // the multi-byte names, must match exactly.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == reserved[i];
        }
        if (same) return true;
    }
    return false;
}

// The payload's command line is a NUL-terminated string: a text holding U+0000 would be cut there.
bool HoldsNul(const OptionalText& text) noexcept { return text && text->find('\0') != std::string::npos; }

}  // namespace

bool IsPlainFolderName(const OptionalText& version) noexcept {
    if (!version || version->empty() || *version == "." || *version == "..") return false;
    if (IsReservedDeviceName(*version)) return false;
    for (const char c : *version) {
        // Bytes 0x00 to 0x1F are refused. The cast keeps bytes of 0x80 and above, which are UTF-8
        // beyond ASCII, from reading as negative, so they pass.
        if (static_cast<unsigned char>(c) < 0x20) return false;
        switch (c) {
        // clang-format off
        case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return false;
        // clang-format on
        default:
            break;
        }
    }
    // Checked on the whole text after the character test: "1.0." and "1.0 " are refused.
    return version->back() != '.' && version->back() != ' ';
}

bool IsValidConfiguration(const std::optional<OrbiskConfiguration>& answer) noexcept {
    // The presence test comes first, so no accessor is reached on an absent answer. A blank
    // version fails before IsPlainFolderName sees it.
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
