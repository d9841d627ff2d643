#pragma once
// The portable parts of the payload cache and download: the texts of the progress reports (from
// configuration/user_texts.hpp), the cache layout, the temporary file names, the download address
// and the progress detail. The Windows operation (payload_download_win.cpp) strings these together.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/records.hpp"
#include "configuration/user_texts.hpp"

namespace Tavelin::Orbisk::Launcher::PayloadDownload {

// One buffer of this size per download, reused for every chunk; also the size of the write buffer.
inline constexpr std::size_t ChunkSize = 65536;

inline constexpr std::string_view PayloadFileName = "Kaldero_Desktop.exe";

// The texts that the download reports and fails with.
using UserTexts::CacheVerifiedDetail;
using UserTexts::DigestFailedMessage;
using UserTexts::DownloadFailedMessage;
using UserTexts::DownloadingStage;
using UserTexts::PreparingDownloadDetail;
using UserTexts::PreparingStage;
using UserTexts::SavedToCacheDetail;

// The cache folder's segments below the local application-data folder:
// "Tavelin", "Orbisk", "win-" + the architecture with A to Z lower-cased, the version unchanged.
// An absent value counts as empty.
std::vector<std::string> CacheFolderSegments(const LauncherOptions& options, const OrbiskConfiguration& configuration);

// "payload-" + the 32 lowercase hexadecimal digits of `guid` + ".tmp"; `guid` holds the GUID's
// bytes in the order of its usual text form.
std::string TemporaryFileName(const std::array<std::uint8_t, 16>& guid);

// The length of every temporary file name, longer than PayloadFileName: the longest name in the
// cache folder.
inline constexpr std::size_t TemporaryFileNameLength = 8 + 32 + 4;
static_assert(TemporaryFileNameLength > PayloadFileName.size());

// The server URL without its trailing slashes, then one slash, as an absolute URI.
// Throws UriFormatException when that is not an absolute URI.
std::string BaseAddress(const OptionalText& serverUrl);

// The payload URL without its leading slashes, resolved against the base address: an absolute
// payload URL is used as it is, any other lands under the server URL's path.
// Throws UriFormatException when either text is not a URI of the required kind.
std::string DownloadAddress(const OptionalText& serverUrl, const OptionalText& payloadUrl);

// 0 to 100 when the announced length is known and positive (capped at 100), otherwise -1.
int Percent(std::int64_t bytesReceived, std::optional<std::int64_t> announcedLength) noexcept;

// "1.5 MB / 3.0 MB (50%)" with a positive announced length, otherwise UserTexts::DownloadedDetail
// ("195.3 KB 다운로드됨").
std::string ProgressDetail(std::int64_t bytesReceived, std::optional<std::int64_t> announcedLength);

}  // namespace Tavelin::Orbisk::Launcher::PayloadDownload
