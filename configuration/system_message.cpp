/*
 * Turns a system message into one readable line. ExpandInserts walks the message once, copying
 * plain characters and replacing each % sequence. A second pass then folds blanks and line breaks
 * into single spaces and trims the end. WithErrorCode appends the numeric code, in decimal or
 * hexadecimal depending on its size.
 */
#include "configuration/system_message.hpp"

#include <cstdio>

namespace Tavelin::Orbisk::Launcher::SystemMessage {

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

bool IsBlankOrBreak(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string ExpandInserts(std::string_view message, std::span<const std::string> inserts) {
    std::string expanded;
    expanded.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        // A lone % as the last character is copied as it is, since nothing follows it.
        if (message[i] != '%' || i + 1 == message.size()) {
            expanded += message[i];
            continue;
        }
        const char next = message[++i];
        if (next >= '1' && next <= '9') {
            std::size_t number = static_cast<std::size_t>(next - '0');
            // At most two digits are read, so "%123" becomes insert 12 followed by a literal 3.
            if (i + 1 < message.size() && IsDigit(message[i + 1])) number = number * 10 + (message[++i] - '0');
            if (i + 1 < message.size() && message[i + 1] == '!') {
                const std::size_t close = message.find('!', i + 2);
                // The format between the marks is skipped. Without a closing mark, i stays put and
                // the "!" is copied as text on the next turn.
                if (close != std::string_view::npos) i = close;
            }
            // number is at least 1 here, so number - 1 cannot underflow. With no inserts, the
            // sequence leaves nothing.
            if (number <= inserts.size()) expanded += inserts[number - 1];
        } else if (next == '0') {
            break;
        } else if (next == 'n' || next == 'r' || next == 't') {
            expanded += ' ';
        } else {
            expanded += next;
        }
    }

    // One line, without the doubled blanks that a dropped insert leaves.
    std::string line;
    line.reserve(expanded.size());
    for (const char c : expanded) {
        const char out = IsBlankOrBreak(c) ? ' ' : c;
        // A blank is dropped at the start and after another blank, so "a  \r\n b" becomes "a b".
        if (out == ' ' && (line.empty() || line.back() == ' ')) continue;
        line += out;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string WithErrorCode(std::string_view message, unsigned long errorCode) {
    char code[24];
    // A Win32 error code fits in 16 bits; anything larger is an HRESULT, read best in hexadecimal.
    if (errorCode <= 0xFFFF) {
        std::snprintf(code, sizeof code, "%lu", errorCode);
    } else {
        std::snprintf(code, sizeof code, "0x%08lX", errorCode);
    }
    if (message.empty()) return std::string("Windows error ") + code;
    return std::string(message) + " (error " + code + ")";
}

}  // namespace Tavelin::Orbisk::Launcher::SystemMessage
