#pragma once
// The text of a system error message, fetched without its arguments (a message such as
// "%1 is not a valid Win32 application." would otherwise show its placeholder), made readable.
// Portable, so that the rules can be checked on every build.

#include <span>
#include <string>
#include <string_view>

namespace Tavelin::Orbisk::Launcher::SystemMessage {

// Fills in the insert sequences of `message`: %1 to %99, each possibly followed by a printf
// format between exclamation marks, become the insert of that number, or nothing when the caller
// has none. %0 ends the message; %n, %r and %t become a blank; %% and "%" before any other
// character give that character. Runs of blanks shrink to one, and the ends are trimmed of
// blanks and line breaks, so that the message is one line.
std::string ExpandInserts(std::string_view message, std::span<const std::string> inserts);

// "<message> (error 193)": small codes in decimal, HRESULT-sized ones as 0x8007000E. A message
// that the system does not have gives "Windows error <code>".
std::string WithErrorCode(std::string_view message, unsigned long errorCode);

}  // namespace Tavelin::Orbisk::Launcher::SystemMessage
