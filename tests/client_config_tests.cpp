// The portable part of the configuration request: URI parsing and resolution, the server URL test,
// the digest test, the validation and the merge of the server's answer.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/config_request.hpp"
#include "client/orbisk_client.hpp"
#include "client/uri.hpp"
#include "configuration/failure.hpp"
#include "configuration/records.hpp"
#include "tests/support/failure_checks.hpp"

using namespace Tavelin::Orbisk::Launcher;
using Tavelin::Orbisk::Launcher::Testing::ExpectFailure;
using Tavelin::Orbisk::Launcher::Testing::FailureAs;

namespace {

// Stands for a field the answer does not carry, as distinct from an empty text: the cases below
// test "" and this value separately, and when a failure quotes an absent server URL it quotes it
// as the empty text.
const OptionalText kAbsent = std::nullopt;
// Exactly 64 characters of hex digits in both cases (four groups of 16), so IsSha256 accepts it;
// substr(1) gives 63 characters and an appended "0" gives 65, and the validation cases below
// reject both.
const std::string kDigest = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123";

// One case of reference resolution: ResolveUri(base, reference) must give target exactly, compared
// as text.
struct Resolution {
    const char* base;
    const char* reference;
    const char* target;
};

// Googletest looks up this overload to name a parameter in its output; it prints only the inputs,
// because EXPECT_EQ already shows the target next to the actual result.
void PrintTo(const Resolution& r, std::ostream* os) { *os << r.base << " + " << r.reference; }

// The examples of RFC 3986 section 5.4 all resolve against one base.
Resolution Rfc3986Example(const char* reference, const char* target) {
    return Resolution{"http://a/b/c/d;p?q", reference, target};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reference resolution

class UriResolution : public ::testing::TestWithParam<Resolution> {};

// Runs once for each value of every INSTANTIATE_TEST_SUITE_P below, and the suite name becomes the
// prefix of that run's name.
TEST_P(UriResolution, GivesTheTarget) {
    const Resolution& r = GetParam();
    EXPECT_EQ(ResolveUri(r.base, r.reference), r.target);
}

// The configuration path against server URLs: the last segment and the query of the server URL go.
// clang-format off
INSTANTIATE_TEST_SUITE_P(ConfigurationPath, UriResolution, ::testing::Values(
    Resolution{"https://server.example", "api/ClientDownloads/Orbisk/config/x64",
               "https://server.example/api/ClientDownloads/Orbisk/config/x64"},
    Resolution{"https://server.example:8443/app", "api/ClientDownloads/Orbisk/config/x64",
               "https://server.example:8443/api/ClientDownloads/Orbisk/config/x64"},
    Resolution{"https://server.example/app/current", "api/ClientDownloads/Orbisk/config/x64",
               "https://server.example/app/api/ClientDownloads/Orbisk/config/x64"},
    Resolution{"http://server.example/app?tenant=7", "api/ClientDownloads/Orbisk/config/x64",
               "http://server.example/api/ClientDownloads/Orbisk/config/x64"},
    Resolution{"HTTPS://server.example", "api/ClientDownloads/Orbisk/config/ARM64",
               "https://server.example/api/ClientDownloads/Orbisk/config/ARM64"},
    Resolution{"https://server.example/a/b", "api/ClientDownloads/Orbisk/config/../../x64",
               "https://server.example/a/api/ClientDownloads/x64"},
    // Characters a path may not hold are encoded, "%XX" already there is kept.
    Resolution{"https://server.example", "api/ClientDownloads/Orbisk/config/x 64",
               "https://server.example/api/ClientDownloads/Orbisk/config/x%2064"},
    Resolution{"https://server.example", "api/config/\xEC\x95\x84\"<>\\^`{|}%zz%2F",
               "https://server.example/api/config/%EC%95%84%22%3C%3E%5C%5E%60%7B%7C%7D%25zz%2F"}));

// The download address: base = server URL + "/", the payload URL without its leading slashes.
INSTANTIATE_TEST_SUITE_P(PayloadPath, UriResolution, ::testing::Values(
    Resolution{"https://server.example/base/", "files/p.exe", "https://server.example/base/files/p.exe"},
    Resolution{"https://server.example/base/", "files/p.exe?v=2", "https://server.example/base/files/p.exe?v=2"},
    Resolution{"https://server.example/", "files/p.exe", "https://server.example/files/p.exe"},
    Resolution{"https://server.example/base/", "https://cdn.example/p.exe", "https://cdn.example/p.exe"}));

// RFC 3986 section 5.4.1, normal examples.
INSTANTIATE_TEST_SUITE_P(Rfc3986Normal, UriResolution, ::testing::Values(
    Rfc3986Example("g:h", "g:h"),
    Rfc3986Example("g", "http://a/b/c/g"),
    Rfc3986Example("./g", "http://a/b/c/g"),
    Rfc3986Example("g/", "http://a/b/c/g/"),
    Rfc3986Example("/g", "http://a/g"),
    Rfc3986Example("//g", "http://g"),
    Rfc3986Example("?y", "http://a/b/c/d;p?y"),
    Rfc3986Example("g?y", "http://a/b/c/g?y"),
    Rfc3986Example("#s", "http://a/b/c/d;p?q#s"),
    Rfc3986Example("g#s", "http://a/b/c/g#s"),
    Rfc3986Example("g?y#s", "http://a/b/c/g?y#s"),
    Rfc3986Example(";x", "http://a/b/c/;x"),
    Rfc3986Example("g;x", "http://a/b/c/g;x"),
    Rfc3986Example("g;x?y#s", "http://a/b/c/g;x?y#s"),
    Rfc3986Example("", "http://a/b/c/d;p?q"),
    Rfc3986Example(".", "http://a/b/c/"),
    Rfc3986Example("./", "http://a/b/c/"),
    Rfc3986Example("..", "http://a/b/"),
    Rfc3986Example("../", "http://a/b/"),
    Rfc3986Example("../g", "http://a/b/g"),
    Rfc3986Example("../..", "http://a/"),
    Rfc3986Example("../../", "http://a/"),
    Rfc3986Example("../../g", "http://a/g")));

// RFC 3986 section 5.4.2, abnormal examples (strict parser for "http:g").
INSTANTIATE_TEST_SUITE_P(Rfc3986Abnormal, UriResolution, ::testing::Values(
    Rfc3986Example("../../../g", "http://a/g"),
    Rfc3986Example("../../../../g", "http://a/g"),
    Rfc3986Example("/./g", "http://a/g"),
    Rfc3986Example("/../g", "http://a/g"),
    Rfc3986Example("g.", "http://a/b/c/g."),
    Rfc3986Example(".g", "http://a/b/c/.g"),
    Rfc3986Example("g..", "http://a/b/c/g.."),
    Rfc3986Example("..g", "http://a/b/c/..g"),
    Rfc3986Example("./../g", "http://a/b/g"),
    Rfc3986Example("./g/.", "http://a/b/c/g/"),
    Rfc3986Example("g/./h", "http://a/b/c/g/h"),
    Rfc3986Example("g/../h", "http://a/b/c/h"),
    Rfc3986Example("g;x=1/./y", "http://a/b/c/g;x=1/y"),
    Rfc3986Example("g;x=1/../y", "http://a/b/c/y"),
    Rfc3986Example("g?y/./x", "http://a/b/c/g?y/./x"),
    Rfc3986Example("g?y/../x", "http://a/b/c/g?y/../x"),
    Rfc3986Example("g#s/./x", "http://a/b/c/g#s/./x"),
    Rfc3986Example("g#s/../x", "http://a/b/c/g#s/../x"),
    Rfc3986Example("http:g", "http:g")));
// clang-format on

TEST(Uri, ComponentsOfAnAbsoluteUri) {
    // The scheme comes back lowercased and the host keeps its case; "%20" stays encoded in the
    // path, and ToString rebuilds the text from the parts with the lowercased scheme.
    const Uri uri = Uri::ParseAbsolute("HTTPS://user@Server.Example:8443/a%20b/c?x=1#top");
    EXPECT_EQ(uri.Scheme(), "https");
    EXPECT_EQ(uri.UserInfo(), "user");
    EXPECT_EQ(uri.Host(), "Server.Example");
    EXPECT_EQ(uri.Port(), 8443u);
    EXPECT_EQ(uri.Path(), "/a%20b/c");
    EXPECT_EQ(uri.PathAndQuery(), "/a%20b/c?x=1");
    EXPECT_EQ(uri.Fragment(), "top");
    EXPECT_EQ(uri.ToString(), "https://user@Server.Example:8443/a%20b/c?x=1#top");

    // With no path after the authority, PathAndQuery still gives "/". The brackets of an IPv6 host
    // stay part of Host().
    const Uri bare = Uri::ParseAbsolute("http://[::1]:8080");
    EXPECT_EQ(bare.Host(), "[::1]");
    EXPECT_EQ(bare.Port(), 8080u);
    EXPECT_EQ(bare.PathAndQuery(), "/");
}

// Parse reports a rejection through an empty optional, while ResolveUri throws UriFormatException;
// both forms are checked here.
TEST(Uri, MalformedTextsAreRejected) {
    // Each text breaks one rule: a space in the host, a port that is not all digits, an unclosed
    // or trailing bracket, a scheme that starts with a digit or holds a space, no scheme at all,
    // and non-ASCII bytes in the host.
    for (const char* text : {"http://bad host/", "http://host:80x/", "http://[::1/", "http://[::1]x/", "1http://host/",
                             "a b:c", "1.2.3.4:80/x", "http://h\xC3\xA9/"}) {
        EXPECT_FALSE(Uri::Parse(text).has_value()) << text;
    }
    // The base must be absolute: "relative/base" has no scheme, so resolution fails before it
    // looks at the reference.
    EXPECT_THROW(ResolveUri("relative/base", "g"), UriFormatException);
    // The failure quotes the text that failed, here the reference and not the base.
    ExpectFailure<UriFormatException>([] { ResolveUri("http://a/", "a b:c"); },
                                      [](const UriFormatException& failure) { EXPECT_EQ(failure.Message(), "a b:c"); });
}

// The texts can come from the server (the payload URL, its server URL), so a failure quotes only their start.
TEST(Uri, FailuresQuoteOnlyTheStartOfALongText) {
    // One MiB of 'c', far past the quoting limit, so every failure below has to cut its quote.
    const std::string tail(std::size_t{1} << 20, 'c');
    // 1000 characters of three bytes each, 3000 bytes in all, to check that the cut never splits a
    // character.
    std::string hangul;
    for (int i = 0; i < 1000; ++i) hangul += "\xED\x95\x9C";
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Case> cases = {
        {.name = "payload URL that is no URI reference",
         .call = [&] { ResolveUri("https://server.example/", "a b:" + tail); },
         .message = "a b:" + std::string(28, 'c') + "..."},
        {.name = "base that is not absolute",
         .call = [&] { ResolveUri("server.example/" + tail, "p.exe"); },
         .message = "server.example/" + std::string(17, 'c') + "..."},
        {.name = "cut before a character that does not fit",
         .call = [&] { Uri::ParseAbsolute("a b:" + hangul); },
         .message = "a b:" + hangul.substr(0, 27) + "..."},
        {.name = "server URL of the command line",
         .call =
             [&] {
                 // ParseServerUrl throws OrbiskServerException with the UriFormatException as its
                 // inner failure.
                 try {
                     ConfigurationRequest::ParseServerUrl("ftp://" + tail);
                 } catch (const OrbiskServerException& failure) {
                     // Rethrowing the inner failure lets this case go through the same
                     // UriFormatException check as the direct calls.
                     std::rethrow_exception(failure.InnerException());
                 }
             },
         .message = "ftp://" + std::string(26, 'c') + "..."},
        {.name = "32 bytes are quoted whole",
         .call = [&] { ResolveUri("https://server.example/", "a b:" + std::string(28, 'c')); },
         .message = "a b:" + std::string(28, 'c')},
    };
    // SCOPED_TRACE adds the case name to any failure raised inside ExpectFailure, including one
    // that says nothing was thrown.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectFailure<UriFormatException>(
            c.call, [&](const UriFormatException& failure) { EXPECT_EQ(failure.Message(), c.message) << c.name; });
    }
}

// A leading slash survives the removal of dot segments: "/.." gives "/", but ".." alone gives the
// empty text.
TEST(Uri, RemoveDotSegmentsMatchesTheWorkedExamples) {
    EXPECT_EQ(RemoveDotSegments("/a/b/c/./../../g"), "/a/g");
    EXPECT_EQ(RemoveDotSegments("mid/content=5/../6"), "mid/6");
    EXPECT_EQ(RemoveDotSegments("/.."), "/");
    EXPECT_EQ(RemoveDotSegments(".."), "");
}

// ---------------------------------------------------------------------------------------------
// The server URL test: an absolute http or https URI with a host.

TEST(ServerUrlTest, AcceptsHttpAndHttpsInAnyCaseOnly) {
    // Each case is one text and whether IsAbsoluteHttpUri must accept it.
    struct Case {
        const char* text;
        bool accepted;
    };
    // Only http and https are accepted, in any letter case, and only with a "//" authority and a
    // non-empty host. A port above 65535 or one that is not a number is rejected, and so is
    // "https:server.example", which has no authority.
    const std::vector<Case> cases = {
        {"http://server.example", true},
        {"https://server.example", true},
        {"HTTP://server.example", true},
        {"HtTpS://server.example:8443/app?x=1#f", true},
        {"https://127.0.0.1:1", true},
        {"https://[::1]", true},
        {"ftp://server.example", false},
        {"file:///C:/x", false},
        {"file://server/share", false},
        {"server.example", false},
        {"server.example:8443", false},
        {"localhost:80", false},
        {"//server.example", false},
        {"", false},
        {"https://", false},
        {"https:///path", false},
        {"https:server.example", false},
        {"https://server.example:65536", false},
        {"https://server.example:abc", false},
    };
    // The quotes around the text make the empty case visible in a failure message.
    for (const Case& c : cases) EXPECT_EQ(IsAbsoluteHttpUri(c.text), c.accepted) << '"' << c.text << '"';
}

// ---------------------------------------------------------------------------------------------
// The configuration request's own steps

TEST(ConfigurationRequest, ServerUrlFailureCarriesTheUrlTextAsUriFormatCause) {
    // All four inputs fail the same way, the empty text and the absent value included.
    for (const OptionalText& url :
         {OptionalText("ftp://server.example"), OptionalText("server.example:8443"), OptionalText(""), kAbsent}) {
        SCOPED_TRACE(url.value_or("(absent)"));
        ExpectFailure<OrbiskServerException>(
            [&] { ConfigurationRequest::ParseServerUrl(url); },
            [&](const OrbiskServerException& failure) {
                // The outer message is one fixed text, whatever the URL was.
                EXPECT_EQ(failure.Message(), "Launcher 서버 주소가 올바르지 않습니다.");
                // The cause must be a UriFormatException that quotes the URL text; an absent URL
                // is quoted as the empty text.
                const auto* cause = FailureAs<UriFormatException>(failure.InnerException());
                EXPECT_NE(cause, nullptr) << FailureFullText(failure);
                if (cause != nullptr) {
                    EXPECT_EQ(cause->Message(), url.value_or(""));
                }
                // The full text names each failure by its dotted type name followed by its
                // message, the outer one first, and the inner failure's line also appears in it.
                const std::string fullText = FailureFullText(failure);
                EXPECT_TRUE(fullText.starts_with("Tavelin.Orbisk.Launcher.OrbiskServerException: "
                                                 "Launcher 서버 주소가 올바르지 않습니다."))
                    << fullText;
                EXPECT_NE(fullText.find("Tavelin.Orbisk.Launcher.UriFormatException: " + url.value_or("")),
                          std::string::npos)
                    << fullText;
            });
    }
}

// The architecture is appended as given and is only encoded: " x64" becomes "%20x64", and an empty
// one leaves a trailing slash.
TEST(ConfigurationRequest, RequestUriKeepsTheArchitectureAsWritten) {
    struct Case {
        const char* serverUrl;
        const char* architecture;
        const char* requestUri;
    };
    for (const Case& c :
         {Case{"https://server.example", "ARM64", "https://server.example/api/ClientDownloads/Orbisk/config/ARM64"},
          Case{"HTTP://Server.Example:8080/app/current?x#y", "x64",
               "http://Server.Example:8080/app/api/ClientDownloads/Orbisk/config/x64"},
          Case{"https://server.example", " x64", "https://server.example/api/ClientDownloads/Orbisk/config/%20x64"},
          Case{"https://server.example", "", "https://server.example/api/ClientDownloads/Orbisk/config/"}}) {
        // From the server URL the last segment "current", the query and the fragment are dropped;
        // the scheme is lowercased and the host keeps its case.
        EXPECT_EQ(ConfigurationRequest::RequestUri(ConfigurationRequest::ParseServerUrl(c.serverUrl), c.architecture),
                  c.requestUri);
    }
}

// Each case is a text, possibly absent, and whether IsSha256 takes it for a digest.
TEST(ConfigurationRequest, IsSha256AcceptsExactlySixtyFourHexDigitsOfEitherCase) {
    struct Case {
        OptionalText text;
        bool digest;
    };
    const std::vector<Case> cases = {
        {kDigest, true},
        {std::string(64, 'A'), true},
        {std::string(64, 'f'), true},
        {std::string(64, '0'), true},
        {std::string(63, 'a'), false},
        {std::string(65, 'a'), false},
        {std::string(63, 'a') + "g", false},
        {std::string(63, 'a') + " ", false},
        {" " + std::string(64, 'a'), false},
        {"", false},
        {kAbsent, false},
        // 32 two-byte characters are 64 bytes but no digits.
        {[] {
             std::string t;
             for (int i = 0; i < 32; ++i) t += "\xC3\xA9";
             return t;
         }(),
         false},
    };
    // value_or gives the absent case a printable label.
    for (const Case& c : cases) EXPECT_EQ(OrbiskClient::IsSha256(c.text), c.digest) << c.text.value_or("(absent)");
}

// Each case is a possibly absent answer and whether IsValidConfiguration accepts it.
TEST(ConfigurationRequest, ValidationNeedsVersionPayloadUrlAndDigest) {
    struct Case {
        const char* name;
        std::optional<OrbiskConfiguration> answer;
        bool valid;
    };
    // Builds an answer with the server URL and the organisation absent, so only the version, the
    // payload URL and the digest vary.
    const auto answer = [](OptionalText version, OptionalText payloadUrl, OptionalText sha256) {
        return std::optional<OrbiskConfiguration>(
            OrbiskConfiguration(std::move(version), std::move(payloadUrl), std::move(sha256), kAbsent, kAbsent));
    };
    // A version must be non-blank and must not be "." or ".."; it may not hold a slash, backslash,
    // colon, wildcard, quote, angle bracket, bar or control character, nor end in a dot or space.
    // Device names are rejected, alone or followed by an extension or by spaces and a dot, while
    // longer names such as "COM10" or "CONSOLE" pass.
    const std::vector<Case> cases = {
        {"complete", answer("1.2.3", "files/p.exe", kDigest), true},
        {"digest in capitals", answer("1.2.3", "/p.exe", std::string(64, 'C')), true},
        {"absolute payload URL", answer("2024.1", "https://cdn.example/p.exe", kDigest), true},
        {"version with inner space and dots", answer("1. 2..3", "p", kDigest), true},
        {"null answer", std::nullopt, false},
        {"absent version", answer(kAbsent, "p", kDigest), false},
        {"empty version", answer("", "p", kDigest), false},
        {"spaces only version", answer("   ", "p", kDigest), false},
        {"ideographic space version", answer("\xE3\x80\x80", "p", kDigest), false},
        {"absent payload URL", answer("1", kAbsent, kDigest), false},
        {"blank payload URL", answer("1", "\t\n", kDigest), false},
        {"absent digest", answer("1", "p", kAbsent), false},
        {"short digest", answer("1", "p", kDigest.substr(1)), false},
        {"long digest", answer("1", "p", kDigest + "0"), false},
        {"digest with g", answer("1", "p", kDigest.substr(1) + "g"), false},
        {"version one dot", answer(".", "p", kDigest), false},
        {"version two dots", answer("..", "p", kDigest), false},
        {"version slash", answer("1/2", "p", kDigest), false},
        {"version backslash", answer("1\\2", "p", kDigest), false},
        {"version colon", answer("C:1", "p", kDigest), false},
        {"version asterisk", answer("1*", "p", kDigest), false},
        {"version question mark", answer("1?", "p", kDigest), false},
        {"version quote", answer("1\"", "p", kDigest), false},
        {"version less-than", answer("<1", "p", kDigest), false},
        {"version greater-than", answer("1>", "p", kDigest), false},
        {"version bar", answer("1|2", "p", kDigest), false},
        {"version control character", answer("1\x01", "p", kDigest), false},
        // clang-format off
        {"version unit separator", answer("1\x1F" "2", "p", kDigest), false},
        {"version nul", answer(std::string("1\0" "2", 3), "p", kDigest), false},
        // clang-format on
        // Windows drops a trailing dot or space from a path segment: ".. " would be the parent.
        {"version two dots and a space", answer(".. ", "p", kDigest), false},
        {"version trailing dot", answer("1.0.", "p", kDigest), false},
        // Windows opens a device, not a folder, for these names, with any extension after them.
        {"version CON", answer("CON", "p", kDigest), false},
        {"version prn", answer("prn", "p", kDigest), false},
        {"version Aux", answer("Aux", "p", kDigest), false},
        {"version nUl", answer("nUl", "p", kDigest), false},
        {"version COM0", answer("COM0", "p", kDigest), false},
        {"version com9", answer("com9", "p", kDigest), false},
        {"version LPT0", answer("LPT0", "p", kDigest), false},
        {"version lpt5", answer("lpt5", "p", kDigest), false},
        {"version COM superscript one", answer("COM\xC2\xB9", "p", kDigest), false},
        {"version com superscript two", answer("com\xC2\xB2", "p", kDigest), false},
        {"version LPT superscript three", answer("LPT\xC2\xB3", "p", kDigest), false},
        {"version lpt superscript one", answer("lpt\xC2\xB9", "p", kDigest), false},
        {"version CONIN$", answer("CONIN$", "p", kDigest), false},
        {"version conout$", answer("conout$", "p", kDigest), false},
        {"version lpt9.txt", answer("lpt9.txt", "p", kDigest), false},
        {"version nul.tar.gz", answer("nul.tar.gz", "p", kDigest), false},
        {"version CON space dot x", answer("CON .x", "p", kDigest), false},
        {"version aux two spaces dot 1", answer("aux  .1", "p", kDigest), false},
        {"version Com1 two dots", answer("Com1..2", "p", kDigest), false},
        {"version CONSOLE", answer("CONSOLE", "p", kDigest), true},
        {"version COM10", answer("COM10", "p", kDigest), true},
        {"version nullable", answer("nullable", "p", kDigest), true},
        {"version COM", answer("COM", "p", kDigest), true},
        {"version CONIN", answer("CONIN", "p", kDigest), true},
        {"version COM superscript four", answer("COM\xE2\x81\xB4", "p", kDigest), true},
        {"version 1.CON", answer("1.CON", "p", kDigest), true},
        {"version space CON", answer(" CON", "p", kDigest), true},
        {"version CON_1", answer("CON_1", "p", kDigest), true},
    };
    // A null answer is tested too, because the validation takes an optional.
    for (const Case& c : cases) EXPECT_EQ(ConfigurationRequest::IsValidConfiguration(c.answer), c.valid) << c.name;
}

// The payload's command line would end at a NUL, so such a server URL or organisation id cannot reach it.
TEST(ConfigurationRequest, ValidationRejectsNulInTheServerUrlOrOrganisationOfTheAnswer) {
    // Each case gives the answer's server URL and organisation id, either of which may be absent,
    // and the expected verdict.
    struct Case {
        const char* name;
        OptionalText serverUrl;
        OptionalText organizationId;
        bool valid;
    };
    // A one-character string built by count, because a literal would end at the NUL.
    const std::string nul(1, '\0');
    const std::vector<Case> cases = {
        {.name = "both absent", .serverUrl = kAbsent, .organizationId = kAbsent, .valid = true},
        {.name = "both given", .serverUrl = "https://other.example", .organizationId = "org", .valid = true},
        {.name = "NUL inside the server URL",
         .serverUrl = "https://other.example" + nul + "/x",
         .organizationId = "org",
         .valid = false},
        {.name = "NUL alone as server URL", .serverUrl = nul, .organizationId = kAbsent, .valid = false},
        {.name = "NUL at the end of the organisation id",
         .serverUrl = kAbsent,
         .organizationId = "org" + nul,
         .valid = false},
        {.name = "NUL alone as organisation id",
         .serverUrl = "https://other.example",
         .organizationId = nul,
         .valid = false},
    };
    // The version, payload URL and digest are valid, so a verdict of false can come only from the
    // server URL or the organisation id.
    for (const Case& c : cases) {
        const std::optional<OrbiskConfiguration> answer(
            OrbiskConfiguration("1.2.3", "p.exe", kDigest, c.serverUrl, c.organizationId));
        EXPECT_EQ(ConfigurationRequest::IsValidConfiguration(answer), c.valid) << c.name;
    }
}

// Each case gives the answer's server URL and organisation, the options' organisation, and the
// server URL and organisation the merge must produce.
TEST(ConfigurationRequest, MergeLetsTheServerUrlOfTheAnswerAndTheOrganisationOfTheOptionsWin) {
    struct Case {
        const char* name;
        OptionalText answerServerUrl;
        OptionalText answerOrganizationId;
        OptionalText optionsOrganizationId;
        OptionalText serverUrl;
        OptionalText organizationId;
    };
    // The answer's server URL wins unless it is absent or blank, and it is then kept exactly,
    // spaces included. The options' organisation wins only when it is not blank; otherwise the
    // answer's organisation is kept as it stands, even when blank or absent.
    const std::vector<Case> cases = {
        {.name = "both from the answer's side",
         .answerServerUrl = "https://other.example",
         .answerOrganizationId = "answer-org",
         .optionsOrganizationId = "",
         .serverUrl = "https://other.example",
         .organizationId = "answer-org"},
        {.name = "server URL absent",
         .answerServerUrl = kAbsent,
         .answerOrganizationId = "answer-org",
         .optionsOrganizationId = "",
         .serverUrl = "https://launcher.example",
         .organizationId = "answer-org"},
        {.name = "server URL blank",
         .answerServerUrl = " \t",
         .answerOrganizationId = kAbsent,
         .optionsOrganizationId = "",
         .serverUrl = "https://launcher.example",
         .organizationId = kAbsent},
        {.name = "server URL kept exactly",
         .answerServerUrl = " https://other.example/ ",
         .answerOrganizationId = kAbsent,
         .optionsOrganizationId = "",
         .serverUrl = " https://other.example/ ",
         .organizationId = kAbsent},
        {.name = "options organisation wins",
         .answerServerUrl = kAbsent,
         .answerOrganizationId = "answer-org",
         .optionsOrganizationId = "launcher-org",
         .serverUrl = "https://launcher.example",
         .organizationId = "launcher-org"},
        {.name = "blank options organisation loses",
         .answerServerUrl = kAbsent,
         .answerOrganizationId = " answer-org ",
         .optionsOrganizationId = "   ",
         .serverUrl = "https://launcher.example",
         .organizationId = " answer-org "},
        {.name = "no organisation anywhere",
         .answerServerUrl = kAbsent,
         .answerOrganizationId = kAbsent,
         .optionsOrganizationId = "",
         .serverUrl = "https://launcher.example",
         .organizationId = kAbsent},
        {.name = "blank organisation kept",
         .answerServerUrl = kAbsent,
         .answerOrganizationId = "  ",
         .optionsOrganizationId = "",
         .serverUrl = "https://launcher.example",
         .organizationId = "  "},
    };
    for (const Case& c : cases) {
        // The version, payload URL and digest are the same in every case, so the comparison below
        // checks that the merge leaves them unchanged.
        const OrbiskConfiguration answer("1.0", "p.exe", std::string(64, 'B'), c.answerServerUrl,
                                         c.answerOrganizationId);
        // The options carry the server URL that stands in whenever the answer's server URL is
        // absent or blank.
        const LauncherOptions options("https://launcher.example", c.optionsOrganizationId, "x64");
        const OrbiskConfiguration merged = ConfigurationRequest::Merge(answer, options);
        // The whole configuration is compared, and ToString puts the merged result into the
        // failure message.
        EXPECT_EQ(merged, OrbiskConfiguration("1.0", "p.exe", std::string(64, 'B'), c.serverUrl, c.organizationId))
            << c.name << ": " << merged.ToString();
    }
}
