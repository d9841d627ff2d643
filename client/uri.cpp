/*
 * Parses URI reference text into components, resolves one reference against a base and writes a
 * Uri back out as text. Parse takes the text apart from the outside in: scheme, then fragment,
 * then query, then authority, then path. It percent-encodes any byte a component may not hold and
 * returns no value when the structure is wrong. ParseAbsolute and the text overload of ResolveUri
 * turn a failed parse into UriFormatException. ResolveUri builds the target field by field through
 * its friend access and cleans paths with RemoveDotSegments; ToString then joins the fields again.
 */
#include "client/uri.hpp"

#include <string>

#include "configuration/failure.hpp"
#include "configuration/text.hpp"

namespace Tavelin::Orbisk::Launcher {

namespace {

bool IsAlpha(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) noexcept { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool IsUnreserved(char c) noexcept { return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool IsSubDelim(char c) noexcept {
    switch (c) {
    // clang-format off
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
        return true;
    // clang-format on
    default:
        return false;
    }
}
// The pchar set without its pct-encoded part: Encode and IsValidRegName handle "%XX" themselves.
bool IsPathChar(char c) noexcept { return IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@'; }

enum class Component { UserInfo, Path, QueryOrFragment };

// The raw characters that each component keeps unencoded; "%" is never among them here, because
// Encode decides about it.
bool IsAllowed(char c, Component component) noexcept {
    switch (component) {
    case Component::UserInfo:
        return IsUnreserved(c) || IsSubDelim(c) || c == ':';
    case Component::Path:
        return IsPathChar(c) || c == '/';
    case Component::QueryOrFragment:
        return IsPathChar(c) || c == '/' || c == '?';
    }
    // Reached only for a value outside the three enumerators.
    return false;
}

// Percent-encodes every byte that the component may not hold; keeps valid "%XX" as it is.
std::string Encode(std::string_view text, Component component) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A "%" keeps its literal form only when two hexadecimal digits follow within the text;
        // "%zz" becomes "%25zz", and "%2F" stays "%2F".
        if (c == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) {
            out.append(text.substr(i, 3));
            i += 2;
        } else if (c != '%' && IsAllowed(c, component)) {
            out += c;
        } else {
            // Read as unsigned so that a UTF-8 byte such as 0xC3 gives the indexes 12 and 3 into
            // kHex, that is "%C3".
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

bool IsValidScheme(std::string_view text) noexcept {
    if (text.empty() || !IsAlpha(text[0])) return false;
    for (const char c : text) {
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

bool IsValidRegName(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2])) return false;
            i += 2;
        } else if (!IsUnreserved(c) && !IsSubDelim(c)) {
            return false;
        }
    }
    return true;
}

// "[" IPv6address / IPvFuture "]", checked for its alphabet only; the resolver of the platform
// judges the address itself.
bool IsValidIpLiteral(std::string_view text) noexcept {
    // The brackets must enclose at least one character, so "[]" is rejected.
    if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
    const std::string_view inner = text.substr(1, text.size() - 2);
    // The IPvFuture form: only its alphabet is checked here.
    if (inner[0] == 'v' || inner[0] == 'V') {
        for (const char c : inner) {
            if (!IsUnreserved(c) && !IsSubDelim(c) && c != ':') return false;
        }
        return true;
    }
    for (const char c : inner) {
        if (!IsHexDigit(c) && c != ':' && c != '.') return false;
    }
    return inner.find(':') != std::string_view::npos;
}

}  // namespace

std::optional<Uri> Uri::Parse(std::string_view text) {
    Uri uri;
    std::string_view rest = text;

    // Scheme: the text before the first ":" when no "/", "?" or "#" comes before it.
    const std::size_t delimiter = rest.find_first_of(":/?#");
    // Only a colon that comes first marks a scheme: "mailto:x" gives "mailto", while in "a/b:c"
    // the "/" comes first and there is no scheme.
    if (delimiter != std::string_view::npos && rest[delimiter] == ':') {
        const std::string_view scheme = rest.substr(0, delimiter);
        if (!IsValidScheme(scheme)) return std::nullopt;  // also a relative path with a colon first
        uri.scheme_ = Text::ToLowerAscii(scheme);
        rest.remove_prefix(delimiter + 1);
    }

    // Fragment and query come off the end first: "#" ends everything, "?" ends the path.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        // The fragment is cut off before the query is looked for, so in "p#f?x" the "?x" stays in
        // the fragment.
        uri.fragment_ = Encode(rest.substr(hash + 1), Component::QueryOrFragment);
        rest = rest.substr(0, hash);
    }
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        uri.query_ = Encode(rest.substr(question + 1), Component::QueryOrFragment);
        rest = rest.substr(0, question);
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        // Without a "/" after the authority the path is empty, as in "//host?q".
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        uri.hasAuthority_ = true;

        // The last "@" separates the user information; an earlier "@" is not allowed there and is
        // encoded, so "//a@b@h" gives "a%40b" and host "h".
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            uri.userInfo_ = Encode(authority.substr(0, at), Component::UserInfo);
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority;
        if (!authority.empty() && authority.front() == '[') {
            const std::size_t close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(0, close + 1);
            const std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') return std::nullopt;
                // The port text may be empty, as in "[::1]:".
                uri.port_ = std::string(after.substr(1));
            }
            if (!IsValidIpLiteral(host)) return std::nullopt;
        } else {
            // In a registered name the last colon starts the port: "h:80" gives host "h" and port
            // "80", while "a:b:80" fails, because "a:b" holds a colon.
            if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
                host = authority.substr(0, colon);
                uri.port_ = std::string(authority.substr(colon + 1));
            }
            if (!IsValidRegName(host)) return std::nullopt;
        }
        // Only digits are allowed in a port; its range is checked by IsAbsoluteHttpUri through
        // Port.
        if (uri.port_) {
            for (const char c : *uri.port_) {
                if (!IsDigit(c)) return std::nullopt;
            }
        }
        // The host keeps its letter case; only the scheme is lowered.
        uri.host_ = std::string(host);
    } else if (!uri.scheme_) {
        // A relative-path reference may not hold a colon in its first segment.
        const std::string_view firstSegment = rest.substr(0, rest.find('/'));
        // This check applies only when there is neither a scheme nor an authority.
        if (firstSegment.find(':') != std::string_view::npos) return std::nullopt;
    }

    uri.path_ = Encode(rest, Component::Path);
    return uri;
}

Uri Uri::ParseAbsolute(std::string_view text) {
    std::optional<Uri> uri = Parse(text);
    if (!uri || !uri->IsAbsolute()) throw UriFormatException(Text::Excerpt(text, Text::FailureExcerptBytes));
    return *std::move(uri);
}

std::optional<std::string> Uri::Authority() const {
    if (!hasAuthority_) return std::nullopt;
    std::string authority;
    if (userInfo_) authority += *userInfo_ + "@";
    authority += host_;
    if (port_) authority += ":" + *port_;
    return authority;
}

std::optional<std::uint32_t> Uri::Port() const noexcept {
    // More than five digits give no value, so the number fits easily: the largest value is 99999.
    if (!port_ || port_->empty() || port_->size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : *port_) value = value * 10 + static_cast<std::uint32_t>(c - '0');
    return value;
}

std::string Uri::PathAndQuery() const {
    std::string text = path_.empty() ? "/" : path_;
    if (query_) text += "?" + *query_;
    return text;
}

std::string Uri::ToString() const {
    std::string text;
    if (scheme_) text += *scheme_ + ":";
    if (hasAuthority_) {
        // Authority has a value whenever hasAuthority_ is set.
        text += "//" + *Authority();
    } else if (path_.starts_with("//")) {
        // Without an authority a path may not begin with "//"; "/." keeps its meaning.
        text += "/.";
    }
    text += path_;
    if (query_) text += "?" + *query_;
    if (fragment_) text += "#" + *fragment_;
    return text;
}

std::string RemoveDotSegments(std::string_view path) {
    std::string input(path);
    std::string output;
    std::string_view in = input;
    // Example: "/a/b/../c/./d" moves "/a" and then "/b"; "/../" drops "/b"; "/./" is shortened to
    // "/d"; the result is "/a/c/d".
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            if (in == "/..") {
                in = "/";
            } else {
                in.remove_prefix(3);
            }
            const std::size_t last = output.rfind('/');
            // With no "/" left in the output, the whole output is cleared.
            output.erase(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // Move the first segment, with its leading "/" if any, to the output.
            const std::size_t next = in.find('/', 1);
            // The segment reaches up to the next "/" after the first character, or to the end of
            // the input.
            const std::size_t length = next == std::string_view::npos ? in.size() : next;
            output.append(in.substr(0, length));
            in.remove_prefix(length);
        }
    }
    return output;
}

Uri ResolveUri(const Uri& base, const Uri& reference) {
    Uri target;
    const auto copyAuthority = [&target](const Uri& from) {
        target.hasAuthority_ = from.hasAuthority_;
        target.userInfo_ = from.userInfo_;
        target.host_ = from.host_;
        target.port_ = from.port_;
    };
    if (reference.scheme_) {
        target.scheme_ = reference.scheme_;
        copyAuthority(reference);
        target.path_ = RemoveDotSegments(reference.path_);
        target.query_ = reference.query_;
    } else {
        if (reference.hasAuthority_) {
            copyAuthority(reference);
            target.path_ = RemoveDotSegments(reference.path_);
            target.query_ = reference.query_;
        } else {
            // An empty reference path keeps the base path; the base query is kept only when the
            // reference has none.
            if (reference.path_.empty()) {
                target.path_ = base.path_;
                target.query_ = reference.query_ ? reference.query_ : base.query_;
            } else {
                if (reference.path_.starts_with('/')) {
                    target.path_ = RemoveDotSegments(reference.path_);
                } else {
                    // Merge (section 5.2.3): the base path up to its last "/", then the reference.
                    std::string merged;
                    if (base.hasAuthority_ && base.path_.empty()) {
                        merged = "/" + reference.path_;
                    } else {
                        // Example: base path "/a/b/c" with reference "d" merges to "/a/b/d"; a
                        // base path with no "/" contributes nothing.
                        const std::size_t last = base.path_.rfind('/');
                        merged = (last == std::string::npos ? std::string{} : base.path_.substr(0, last + 1)) +
                                 reference.path_;
                    }
                    target.path_ = RemoveDotSegments(merged);
                }
                target.query_ = reference.query_;
            }
            copyAuthority(base);
        }
        target.scheme_ = base.scheme_;
    }
    // The fragment always comes from the reference, even when it has none.
    target.fragment_ = reference.fragment_;
    return target;
}

std::string ResolveUri(std::string_view base, std::string_view reference) {
    // Throws when `base` has no scheme, before the reference is looked at.
    const Uri baseUri = Uri::ParseAbsolute(base);
    const std::optional<Uri> referenceUri = Uri::Parse(reference);
    if (!referenceUri) throw UriFormatException(Text::Excerpt(reference, Text::FailureExcerptBytes));
    return ResolveUri(baseUri, *referenceUri).ToString();
}

bool IsAbsoluteHttpUri(const Uri& uri) noexcept {
    // The comparison is against lower case only, which is enough because Parse lowers the scheme.
    if (!uri.Scheme() || (*uri.Scheme() != "http" && *uri.Scheme() != "https")) return false;
    if (!uri.HasAuthority() || uri.Host().empty()) return false;
    if (uri.PortText() && !uri.PortText()->empty()) {
        const std::optional<std::uint32_t> port = uri.Port();
        if (!port || *port > 65535) return false;
    }
    return true;
}

bool IsAbsoluteHttpUri(std::string_view text) {
    const std::optional<Uri> uri = Uri::Parse(text);
    return uri && IsAbsoluteHttpUri(*uri);
}

}  // namespace Tavelin::Orbisk::Launcher
