#include "shell/log_format.hpp"

#include <cstdlib>

#include "configuration/text.hpp"

namespace Tavelin::Orbisk::Launcher::LogFormat {

namespace {

// Writes `value` in exactly `digits` decimal digits, with leading zeros.
void AppendDigits(std::string& out, unsigned long value, int digits) {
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
    AppendDigits(out, hundredNanoseconds % 10000000u, 7);
    out += offsetMinutes < 0 ? '-' : '+';
    const unsigned long magnitude = static_cast<unsigned long>(std::abs(offsetMinutes));
    AppendDigits(out, magnitude / 60, 2);
    out += ':';
    AppendDigits(out, magnitude % 60, 2);
    return out;
}

std::string Entry(std::string_view timeStamp, std::string_view message) {
    std::string entry;
    entry.reserve(timeStamp.size() + message.size() + 5);
    entry += '[';
    entry += timeStamp;
    entry += "] ";
    entry += message;
    entry += "\r\n";
    return entry;
}

bool IsWellFormedUtf8(std::string_view text) noexcept {
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t start = position;
        const char32_t codePoint = Text::DecodeUtf8(text, position);
        // The decoder gives U+FFFD and a step of one byte for an ill-formed sequence; a real
        // U+FFFD takes three bytes.
        if (codePoint == 0xFFFD && position - start != 3) return false;
    }
    return true;
}

}  // namespace Tavelin::Orbisk::Launcher::LogFormat
