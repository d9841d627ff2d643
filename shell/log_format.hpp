#pragma once
// The text of one log entry, kept free of any platform call so that it can be checked as a table
// on every build. The platform parts (log_win.cpp, log_native.cpp) read the clock and the zone.

#include <cstdint>
#include <string>
#include <string_view>

namespace Tavelin::Orbisk::Launcher::LogFormat {

// A local calendar date and time of day, Gregorian, as the platform's clock gives it.
struct LocalDateTime {
    int Year = 1;    // 1 to 9999
    int Month = 1;   // 1 to 12
    int Day = 1;     // 1 to 31
    int Hour = 0;    // 0 to 23
    int Minute = 0;  // 0 to 59
    int Second = 0;  // 0 to 59 (60 for a leap second, should a platform report one)
};

// "2024-11-05T14:07:31.0412278+09:00": the local time, seven fractional digits of the second in
// units of 100 ns (trailing zeros written) and the local offset from UTC. A zero offset is
// "+00:00", never "Z"; ASCII digits whatever the user's regional settings.
std::string TimeStamp(const LocalDateTime& local, std::uint32_t hundredNanoseconds, int offsetMinutes);

// "[" + time stamp + "] " + message + CR LF. A message with line breaks keeps them. Bytes of the
// message that are not well-formed UTF-8 (a server's answer quoted in a failure) are replaced, so
// that the log stays valid UTF-8 and no entry is lost for its bytes.
std::string Entry(std::string_view timeStamp, std::string_view message);

// The text with each ill-formed UTF-8 sequence (each maximal subpart of one, as Unicode counts
// them) replaced by U+FFFD; well-formed text is returned unchanged.
std::string ToWellFormedUtf8(std::string_view text);

}  // namespace Tavelin::Orbisk::Launcher::LogFormat
