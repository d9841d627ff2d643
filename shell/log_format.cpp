/*
 * Builds the text of a log entry. TimeStamp formats a local time with seven fractional digits and
 * a UTC offset. Entry wraps a stamp and a message in brackets and CR LF. It passes the message
 * through ToWellFormedUtf8, so the written entry holds only well-formed UTF-8.
 */
#include "shell/log_format.hpp"

#include <cstdlib>

namespace Tavelin::Orbisk::Launcher::LogFormat {

namespace {

// Writes `value` in exactly `digits` decimal digits, with leading zeros.
void AppendDigits(std::string& out, unsigned long value, int digits) {
    // Digits are filled from the right, so a value too wide for `digits` keeps only its low
    // digits: 12345 in 2 digits gives "45".
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out += text;
}

}  // namespace

std::string TimeStamp(const LocalDateTime& local, std::uint32_t hundredNanoseconds, int offsetMinutes) {
    std::string out;
    // 33 characters: 27 for the date, the time and seven fractional digits, and 6 for the signed
    // offset.
    out.reserve(33);
    AppendDigits(out, static_cast<unsigned long>(local.Year), 4);
    out += '-';
    AppendDigits(out, static_cast<unsigned long>(local.Month), 2);
    out += '-';
    AppendDigits(out, static_cast<unsigned long>(local.Day), 2);
    out += 'T';
    AppendDigits(out, static_cast<unsigned long>(local.Hour), 2);
    out += ':';
    AppendDigits(out, static_cast<unsigned long>(local.Minute), 2);
    out += ':';
    AppendDigits(out, static_cast<unsigned long>(local.Second), 2);
    out += '.';
    // Only the part below one second is kept, as seven digits.
    AppendDigits(out, hundredNanoseconds % 10000000u, 7);
    out += offsetMinutes < 0 ? '-' : '+';
    // The offset is printed as hours and minutes of its magnitude, so -330 minutes gives "-05:30".
    const unsigned long magnitude = static_cast<unsigned long>(std::abs(offsetMinutes));
    AppendDigits(out, magnitude / 60, 2);
    out += ':';
    AppendDigits(out, magnitude % 60, 2);
    return out;
}

std::string Entry(std::string_view timeStamp, std::string_view message) {
    std::string entry;
    // 5 covers the brackets, the blank and CR LF. Replacement characters can still make the entry
    // longer.
    entry.reserve(timeStamp.size() + message.size() + 5);
    entry += '[';
    entry += timeStamp;
    entry += "] ";
    entry += ToWellFormedUtf8(message);
    entry += "\r\n";
    return entry;
}

std::string ToWellFormedUtf8(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const auto lead = static_cast<unsigned char>(text[position]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++position;
            continue;
        }
        // The sequence's length and the range of its second byte, which also excludes overlong
        // forms, surrogates and code points above U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // 80 to C1 and F5 to FF are never lead bytes. For those, length stays 0 and the single
        // byte becomes one replacement.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        std::size_t taken = 1;
        // The loop stops at the first byte out of range or at the end of the text, so taken counts
        // only the bytes that fit.
        while (length != 0 && taken < length && position + taken < text.size()) {
            const auto next = static_cast<unsigned char>(text[position + taken]);
            const bool fits = taken == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
            if (!fits) break;
            ++taken;
        }
        if (length != 0 && taken == length) {
            out.append(text.substr(position, length));
        } else {
            out += kReplacement;  // one replacement for the whole broken prefix
        }
        // Only the checked bytes are consumed. E2 82 41 gives one U+FFFD and then "A", because 41
        // was not taken into the broken sequence.
        position += taken;
    }
    return out;
}

}  // namespace Tavelin::Orbisk::Launcher::LogFormat
