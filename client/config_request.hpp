#pragma once
// The portable steps of the configuration request (OrbiskClient::GetConfigurationAsync): the
// server URL test, the request URI, the validation of the server's answer and the merge with the
// options. The request itself is in config_request_win.cpp.

#include <optional>
#include <string>
#include <string_view>

#include "client/uri.hpp"
#include "configuration/records.hpp"
#include "configuration/text.hpp"
#include "configuration/user_texts.hpp"

namespace Tavelin::Orbisk::Launcher::ConfigurationRequest {

// The configuration path, relative to the server URL; the architecture follows it directly.
inline constexpr std::string_view ConfigurationPath = "api/ClientDownloads/Orbisk/config/";

// The texts that the request reports and fails with.
using UserTexts::InvalidConfigurationMessage;
using UserTexts::InvalidServerUrlMessage;
using UserTexts::RequestFailedMessage;
using UserTexts::RequestingDetail;
using UserTexts::UnreadableAnswerMessage;

inline constexpr std::string_view InvalidDataText = "Found invalid data while decoding.";

// The server URL parsed as an absolute http or https URI. Otherwise throws OrbiskServerException
// (InvalidServerUrlMessage) with a UriFormatException whose message is the URL text as cause (the
// start of a long one, Text::Excerpt).
Uri ParseServerUrl(const OptionalText& serverUrl);

// The configuration path followed by the architecture (as it is), resolved against the server
// URL: the server URL's last path segment, query and fragment do not carry over.
std::string RequestUri(const Uri& serverUrl, std::string_view architecture);

// A version that names one folder of its own in the cache: no path separators, none of the
// characters that Windows file names may not hold, no control characters, not "." or "..".
// Nor may it end with a dot or a space: Windows drops those from a path segment, so ".. " would
// name the parent folder. Nor may it be a reserved device name (CON, PRN, AUX, NUL, COM0 to COM9,
// LPT0 to LPT9, COM and LPT with a superscript 1, 2 or 3, CONIN$, CONOUT$) in any letter case, alone
// or before an extension: what comes before the first dot, trailing spaces dropped, may not be one
// ("nul.tar.gz", "CON .x"), since Windows would open the device. "CONSOLE" or "COM10" are fine.
bool IsPlainFolderName(const OptionalText& version) noexcept;

// Present, Version and PayloadUrl not blank, Sha256 a digest text, Version a plain folder name,
// and neither ServerUrl nor OrganizationId holding U+0000: both go onto the payload's command
// line, which would end at it.
bool IsValidConfiguration(const std::optional<OrbiskConfiguration>& answer) noexcept;

// The answer with the server URL and organisation id merged: the server's URL wins when it is not
// blank, the launcher's organisation id wins when it is not blank. Nothing is trimmed.
OrbiskConfiguration Merge(const OrbiskConfiguration& answer, const LauncherOptions& options);

}  // namespace Tavelin::Orbisk::Launcher::ConfigurationRequest
