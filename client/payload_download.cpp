// The portable parts of the payload cache and download, and OrbiskClient::FormatBytes.

#include "client/payload_download.hpp"

#include <cmath>

#include "client/orbisk_client.hpp"
#include "client/uri.hpp"
#include "configuration/text.hpp"
#include "configuration/user_texts.hpp"

namespace Tavelin::Orbisk::Launcher {

namespace {

// `value` with exactly one decimal, halfway cases away from zero, always with "." and without
// grouping whatever the process's locale: the tenths are rounded as an integer and printed as
// digits. n / 1024 and n / 1048576 are exact in a double, so ten times them is too.
std::string WithOneDecimal(double value) {
    const auto tenths = static_cast<std::int64_t>(std::round(value * 10.0));
    const std::int64_t magnitude = tenths < 0 ? -tenths : tenths;
    std::string text = tenths < 0 ? "-" : "";
    text += std::to_string(magnitude / 10);
    text += '.';
    text += static_cast<char>('0' + magnitude % 10);
    return text;
}

}  // namespace

std::string OrbiskClient::FormatBytes(std::int64_t bytes) {
    if (bytes >= 1048576) return WithOneDecimal(static_cast<double>(bytes) / 1048576.0) + " MB";
    if (bytes >= 1024) return WithOneDecimal(static_cast<double>(bytes) / 1024.0) + " KB";
    return std::to_string(bytes) + " B";
}

namespace PayloadDownload {

std::vector<std::string> CacheFolderSegments(const LauncherOptions& options, const OrbiskConfiguration& configuration) {
    return {"Tavelin", "Orbisk", "win-" + Text::ToLowerAscii(options.Architecture().value_or("")),
            configuration.Version().value_or("")};
}

std::string TemporaryFileName(const std::array<std::uint8_t, 16>& guid) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = "payload-";
    for (const std::uint8_t byte : guid) {
        name += digits[byte >> 4];
        name += digits[byte & 0x0F];
    }
    return name + ".tmp";
}

std::string BaseAddress(const OptionalText& serverUrl) {
    std::string_view text = serverUrl ? std::string_view(*serverUrl) : std::string_view();
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return Uri::ParseAbsolute(std::string(text) + "/").ToString();
}

std::string DownloadAddress(const OptionalText& serverUrl, const OptionalText& payloadUrl) {
    std::string_view reference = payloadUrl ? std::string_view(*payloadUrl) : std::string_view();
    while (!reference.empty() && reference.front() == '/') reference.remove_prefix(1);
    return ResolveUri(BaseAddress(serverUrl), reference);
}

int Percent(std::int64_t bytesReceived, std::optional<std::int64_t> announcedLength) noexcept {
    if (!announcedLength || *announcedLength <= 0) return -1;
    if (bytesReceived >= *announcedLength) return 100;
    // Below the announced length the quotient is under 100; the product needs more than 64 bits
    // only for lengths beyond 92 petabytes, which the wide type covers too.
    __extension__ using Wide = __int128;
    const auto percent = static_cast<Wide>(bytesReceived) * 100 / *announcedLength;
    return static_cast<int>(percent);
}

std::string ProgressDetail(std::int64_t bytesReceived, std::optional<std::int64_t> announcedLength) {
    if (!announcedLength || *announcedLength <= 0) {
        return UserTexts::DownloadedDetail(OrbiskClient::FormatBytes(bytesReceived));
    }
    return OrbiskClient::FormatBytes(bytesReceived) + " / " + OrbiskClient::FormatBytes(*announcedLength) + " (" +
           std::to_string(Percent(bytesReceived, announcedLength)) + "%)";
}

}  // namespace PayloadDownload
}  // namespace Tavelin::Orbisk::Launcher
