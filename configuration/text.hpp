#pragma once
// Portable text helpers. Texts are UTF-8 in std::string; an absent text is an empty optional.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Tavelin::Orbisk::Launcher {

using OptionalText = std::optional<std::string>;

namespace Text {

// Characters with the Unicode White_Space property.
bool IsWhiteSpace(char32_t codePoint) noexcept;

// Removes leading and trailing White_Space characters.
std::string Trim(std::string_view text);

// Absent, empty or made of White_Space characters only.
bool IsBlank(const OptionalText& text) noexcept;

// Compares a text, lower-cased by the culture-independent simple case mapping, with an ASCII text
// that is already lower-case. Only ASCII letters and the two characters that lower-case to ASCII
// letters (U+0130 to "i", U+212A to "k") can match a letter of `lowerAscii`.
bool EqualsLowerInvariant(std::string_view text, std::string_view lowerAscii) noexcept;

// A to Z become a to z; nothing else changes.
std::string ToLowerAscii(std::string_view text);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string FromUtf16(std::u16string_view text);
// UTF-8 to UTF-16; an ill-formed sequence becomes U+FFFD.
std::u16string ToUtf16(std::string_view text);

// The text when it has at most `maxBytes` bytes; otherwise its longest start of at most `maxBytes`
// bytes that ends between two characters, followed by "...".
std::string Excerpt(std::string_view text, std::size_t maxBytes);

// How much of a text that may come from outside (the server's answer above all) a failure's message
// quotes: the message goes into the log, and that text may be of any length.
inline constexpr std::size_t FailureExcerptBytes = 32;

// Decodes the code point at `position` and advances it; an ill-formed sequence gives U+FFFD and
// advances by one byte.
char32_t DecodeUtf8(std::string_view text, std::size_t& position) noexcept;

}  // namespace Text
}  // namespace Tavelin::Orbisk::Launcher
