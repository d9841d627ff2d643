/*
 * Builds the payload's command line: each value goes between double quotes, and backslashes are
 * doubled only where they come before a quote or the closing quote, so the program's own argument
 * splitting gives the value back unchanged. The program path comes first in plain quotes.
 */
#include "client/command_line_quoting.hpp"

namespace Tavelin::Orbisk::Launcher::CommandLineQuoting {

// Backslashes and double quotes are ASCII, so walking the UTF-8 bytes is exact.
std::string QuoteArgument(std::string_view value) {
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted += '"';
    std::size_t position = 0;
    while (position < value.size()) {
        std::size_t backslashes = 0;
        while (position < value.size() && value[position] == '\\') {
            ++backslashes;
            ++position;
        }
        if (position == value.size()) {
            // Doubled, so that the closing quote stays a quote.
            quoted.append(2 * backslashes, '\\');
        } else if (value[position] == '"') {
            // Example: a\"b gives 2·1+1 = 3 backslashes before the quote, "a\\\"b": two of them
            // give one literal backslash and the third escapes the quote.
            quoted.append(2 * backslashes + 1, '\\');
            quoted += '"';
            ++position;
        } else {
            quoted.append(backslashes, '\\');
            quoted += value[position];
            ++position;
        }
    }
    quoted += '"';
    return quoted;
}

// An absent value still gives its flag, followed by an empty pair of quotes.
std::string PayloadArguments(const OptionalText& serverUrl, const OptionalText& organizationId) {
    return "--host " + QuoteArgument(serverUrl.value_or("")) + " --org-id " +
           QuoteArgument(organizationId.value_or(""));
}

std::string PayloadCommandLine(std::string_view programPath, const OptionalText& serverUrl,
                               const OptionalText& organizationId) {
    std::string commandLine;
    commandLine += '"';
    commandLine += programPath;
    commandLine += "\" ";
    commandLine += PayloadArguments(serverUrl, organizationId);
    return commandLine;
}

}  // namespace Tavelin::Orbisk::Launcher::CommandLineQuoting
