/*
 * UTF-8 helpers built on one decoder. DecodeUtf8 reads one code point and advances a byte
 * position, and the scanning helpers walk a text through it. As a result, each ill-formed byte
 * counts as one U+FFFD character for trimming, blank tests, comparison, excerpts and UTF-16
 * output. FromUtf16 goes the other way through AppendUtf8. ToLowerAscii works on raw bytes, so
 * multibyte sequences pass through it unchanged.
 */
#include "configuration/text.hpp"

namespace Tavelin::Orbisk::Launcher::Text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Receives only scalar values up to U+10FFFF from FromUtf16. For example, U+20AC gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Requires position < text.size(). The lead byte fixes the length and the payload bits, and
// minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80, and so gives U+FFFD.
char32_t DecodeUtf8(std::string_view text, std::size_t& position) noexcept {
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byteAt(position);
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++position;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++position;
        return kReplacement;
    }
    // A sequence cut off by the end advances one byte only, so each byte after it is judged on its
    // own.
    if (position + length > text.size()) {
        ++position;
        return kReplacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byteAt(position + i);
        if ((next & 0xC0) != 0x80) {
            ++position;
            return kReplacement;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    // Surrogates and values above U+10FFFF are rejected. For example, F4 90 80 80 decodes to
    // 0x110000.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++position;
        return kReplacement;
    }
    position += length;
    return cp;
}

std::string Excerpt(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // An ill-formed byte counts as a character of its own, as everywhere else here.
    std::size_t end = 0;
    for (std::size_t position = 0; position < text.size();) {
        DecodeUtf8(text, position);
        if (position > maxBytes) break;
        // end keeps the last character boundary within maxBytes. For "abé" (4 bytes) and maxBytes
        // 3, the boundaries are 1, 2 and 4, so the result is "ab...". The "..." is not counted in
        // maxBytes.
        end = position;
    }
    std::string excerpt(text.substr(0, end));
    excerpt += "...";
    return excerpt;
}

bool IsWhiteSpace(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string Trim(std::string_view text) {
    // begin starting at text.size() marks that no non-space character has been seen. An empty or
    // all-space text therefore leaves begin >= end and gives an empty result.
    std::size_t begin = text.size();
    std::size_t end = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t start = position;
        if (!IsWhiteSpace(DecodeUtf8(text, position))) {
            if (begin == text.size()) begin = start;
            // end moves past each non-space character, so trailing white space is never included.
            end = position;
        }
    }
    return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

bool IsBlank(const OptionalText& text) noexcept {
    if (!text) return true;
    std::size_t position = 0;
    while (position < text->size()) {
        if (!IsWhiteSpace(DecodeUtf8(*text, position))) return false;
    }
    return true;
}

bool EqualsLowerInvariant(std::string_view text, std::string_view lowerAscii) noexcept {
    std::size_t position = 0;
    for (const char expected : lowerAscii) {
        // A text with fewer characters than lowerAscii fails here; one with more fails at the
        // final position check.
        if (position >= text.size()) return false;
        char32_t cp = DecodeUtf8(text, position);
        if (cp >= U'A' && cp <= U'Z') cp += U'a' - U'A';
        else if (cp == 0x0130) cp = U'i';  // LATIN CAPITAL LETTER I WITH DOT ABOVE
        else if (cp == 0x212A) cp = U'k';  // KELVIN SIGN
        // Because U+0130 and U+212A map to ASCII letters, a Kelvin sign in text matches "k" here.
        if (cp != static_cast<unsigned char>(expected)) return false;
    }
    return position == text.size();
}

std::string ToLowerAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::string FromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        // A high surrogate followed by a low one joins into one code point: D83D DE00 gives
        // 0x1F600. Either half on its own becomes U+FFFD.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            unit = kReplacement;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

std::u16string ToUtf16(std::string_view text) {
    std::u16string out;
    // Reserving text.size() is enough, because no UTF-8 sequence yields more UTF-16 units than it
    // has bytes.
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const char32_t cp = DecodeUtf8(text, position);
        // Code points from U+10000 up split into a surrogate pair: 0x1F600 gives D83D DE00. The
        // decoder never returns a surrogate, so each single unit written here is valid.
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

}  // namespace Tavelin::Orbisk::Launcher::Text
