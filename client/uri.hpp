#pragma once
// URI references after RFC 3986: parsing into components, reference resolution (section 5.2 with
// remove_dot_segments) and recomposition. Portable, no platform calls.
//
// Parsing is lenient where a browser would be: a character that the component may not hold
// (a space, a double quote, a backslash, a control character, every byte of a non-ASCII
// character in its UTF-8 form, a "%" not followed by two hexadecimal digits) is percent-encoded
// in the path, query, fragment and user information; "%XX" sequences already present are kept as
// they are. It is strict about the structure: a scheme must be ALPHA *( ALPHA / DIGIT / "+" / "-"
// / "." ), a host must be a registered name (unreserved, sub-delims and "%XX" only), an IPv4
// address or a bracketed IP literal, and a port only digits. A reference without a scheme whose
// first path segment holds a colon is rejected, as the grammar requires.
//
// Typical use, the download address under the server's path:
//   const Uri base = Uri::ParseAbsolute(serverUrl + "/");          // throws UriFormatException
//   const std::string address = ResolveUri(base, payloadUrl).ToString();

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Tavelin::Orbisk::Launcher {

class Uri {
public:
    // Splits and normalises a URI reference (absolute or relative). No value when the text does
    // not have the structure of a URI reference.
    static std::optional<Uri> Parse(std::string_view text);
    // Parses a URI that must have a scheme; throws UriFormatException otherwise (message: the
    // text, or its first 32 bytes and "..." when longer).
    static Uri ParseAbsolute(std::string_view text);

    // The scheme in lower case, when there is one.
    const std::optional<std::string>& Scheme() const noexcept { return scheme_; }
    // The authority ("userinfo@host:port", as normalised), when there is one.
    std::optional<std::string> Authority() const;
    const std::optional<std::string>& UserInfo() const noexcept { return userInfo_; }
    // The host as written (an IP literal keeps its brackets); empty when there is no authority.
    const std::string& Host() const noexcept { return host_; }
    // The port digits as written (may be empty even with a ":" present, see PortText).
    std::optional<std::uint32_t> Port() const noexcept;
    const std::optional<std::string>& PortText() const noexcept { return port_; }
    const std::string& Path() const noexcept { return path_; }
    const std::optional<std::string>& Query() const noexcept { return query_; }
    const std::optional<std::string>& Fragment() const noexcept { return fragment_; }

    bool HasAuthority() const noexcept { return hasAuthority_; }
    bool IsAbsolute() const noexcept { return scheme_.has_value(); }
    // The path (at least "/") and the query, as an HTTP request line names the resource.
    std::string PathAndQuery() const;

    // Recomposition after RFC 3986 section 5.3.
    std::string ToString() const;

    friend Uri ResolveUri(const Uri& base, const Uri& reference);
    bool operator==(const Uri& other) const = default;

private:
    Uri() = default;

    std::optional<std::string> scheme_;
    bool hasAuthority_ = false;
    std::optional<std::string> userInfo_;
    std::string host_;
    std::optional<std::string> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// The target of `reference` resolved against `base` (RFC 3986 section 5.2.2, strict: a reference
// with a scheme is used as it is, dot segments removed). `base` should be absolute.
Uri ResolveUri(const Uri& base, const Uri& reference);

// Resolves the text `reference` against the absolute URI text `base` and gives the target's text.
// Throws UriFormatException, with (the start of) the offending text as message, when `base` is not
// an absolute URI or `reference` is not a URI reference.
std::string ResolveUri(std::string_view base, std::string_view reference);

// Removes the "." and ".." segments of a path (RFC 3986 section 5.2.4).
std::string RemoveDotSegments(std::string_view path);

// An absolute URI whose scheme is http or https, in any letter case, with a non-empty host and a
// port, if any, of at most 65535.
bool IsAbsoluteHttpUri(const Uri& uri) noexcept;
bool IsAbsoluteHttpUri(std::string_view text);

}  // namespace Tavelin::Orbisk::Launcher
