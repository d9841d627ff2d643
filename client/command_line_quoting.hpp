#pragma once
// The payload's command line, quoted by the standard Windows convention so that the program's
// own argument splitting (CommandLineToArgvW, the C runtime) gives back every value exactly.

#include <string>
#include <string_view>

#include "configuration/text.hpp"

namespace Tavelin::Orbisk::Launcher::CommandLineQuoting {

// `value` between double quotes: a double quote after n backslashes becomes 2n+1 backslashes and
// the quote, n backslashes that end the value become 2n, everything else stays as it is.
std::string QuoteArgument(std::string_view value);

// "--host <quoted server URL> --org-id <quoted organisation id>"; an absent value is empty.
std::string PayloadArguments(const OptionalText& serverUrl, const OptionalText& organizationId);

// The program's path between double quotes, a blank, then the payload's arguments.
std::string PayloadCommandLine(std::string_view programPath, const OptionalText& serverUrl,
                               const OptionalText& organizationId);

}  // namespace Tavelin::Orbisk::Launcher::CommandLineQuoting
