// The payload client's portable parts: byte counts, the progress of a download, the cache
// layout, the download address and the payload's command-line quoting.

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>
#include <vector>

#include "client/command_line_quoting.hpp"
#include "client/orbisk_client.hpp"
#include "client/payload_download.hpp"
#include "configuration/failure.hpp"

using namespace Tavelin::Orbisk::Launcher;
using namespace Tavelin::Orbisk::Launcher::PayloadDownload;

// Each case traces the rounding. 1075 / 1024 = 1.0498 gives "1.0", and 1076 / 1024 = 1.0508 gives
// "1.1". 1280 / 1024 is exactly 1.25 and rounds up to "1.3". 1048575 / 1024 = 1023.999 stays in KB
// and prints "1024.0 KB", which shows that the unit is picked from the byte count before rounding.
// Below 1024 the count is printed whole, with no decimals.
TEST(FormatBytes, UnitsAndOneDecimalRoundedHalfAwayFromZero) {
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1075, "1.0 KB"},
        {1076, "1.1 KB"},
        {1280, "1.3 KB"},  // exactly 1.25
        {1536, "1.5 KB"},
        {200000, "195.3 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},
        {3145728, "3.0 MB"},
        {1073741824, "1024.0 MB"},
        {1099511627776, "1048576.0 MB"},  // no unit above MB, no grouping
    };
    // Streaming c.bytes into the expectation names the failing input in the message, since the
    // cases run in one loop.
    for (const auto& c : cases) EXPECT_EQ(OrbiskClient::FormatBytes(c.bytes), c.text) << c.bytes;
}

namespace {

// A German-style number format: "," before the decimals, "." between groups of three.
struct CommaDecimals : std::numpunct<char> {
    // Replaces both separators, so a formatter that used the global C++ locale would print "1,5
    // KB" or group the digits of "1024.0".
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // "\3" asks for groups of three digits, so "1048576" would come out as "1.048.576" if the
    // locale were used.
    std::string do_grouping() const override { return "\3"; }
};

}  // namespace

TEST(FormatBytes, IgnoresTheProcessLocale) {
    // The C library's locale too, where the machine has a comma-decimal one.
    const bool cLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    // Builds the comma locale on top of classic() and installs it globally; the call returns the
    // locale that was global before, which is kept for restoring.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
    // All three results are captured while the foreign locales are in force; the expectations only
    // run after the locales are put back.
    const std::string small = OrbiskClient::FormatBytes(1536);
    const std::string large = OrbiskClient::FormatBytes(1073741824);
    const std::string detail = ProgressDetail(1572864, 3145728);
    // The global locale is restored before any expectation, so the tests that run after this one
    // format under the previous locale.
    std::locale::global(previous);
    // Only undone when setlocale succeeded; on machines without that locale, only the C++ half of
    // the test applies.
    if (cLocale) std::setlocale(LC_ALL, "C");
    EXPECT_EQ(small, "1.5 KB");
    EXPECT_EQ(large, "1024.0 MB");
    EXPECT_EQ(detail, "1.5 MB / 3.0 MB (50%)");
}

// Percent truncates rather than rounds: 65536 * 100 / 1000000 = 6.55 gives 6, and 999999 gives 99.
// More than announced is held at 100. An absent, zero or negative announced length gives -1 and a
// detail without a total.
TEST(DownloadProgress, PercentAndDetailAfterEachChunk) {
    const struct {
        std::int64_t received;
        std::optional<std::int64_t> announced;
        int percent;
        const char* detail;
    } cases[] = {
        {65536, 1000000, 6, "64.0 KB / 976.6 KB (6%)"},
        {999999, 1000000, 99, "976.6 KB / 976.6 KB (99%)"},
        {1000000, 1000000, 100, "976.6 KB / 976.6 KB (100%)"},
        {1048576, 1000000, 100, "1.0 MB / 976.6 KB (100%)"},  // more than announced
        {1572864, 3145728, 50, "1.5 MB / 3.0 MB (50%)"},
        {200000, std::nullopt, -1, "195.3 KB 다운로드됨"},
        {10, 0, -1, "10 B 다운로드됨"},  // an announced length of 0 gives no percentage
        {10, -5, -1, "10 B 다운로드됨"},
        // Lengths whose product with 100 leaves 64 bits.
        {std::int64_t{1} << 61, std::int64_t{1} << 62, 50, "2199023255552.0 MB / 4398046511104.0 MB (50%)"},
    };
    // Each case checks both functions with the same pair, so the percentage inside the detail text
    // matches what Percent returns.
    for (const auto& c : cases) {
        EXPECT_EQ(Percent(c.received, c.announced), c.percent) << c.received;
        EXPECT_EQ(ProgressDetail(c.received, c.announced), c.detail) << c.received;
    }
}

// The version from the configuration, "1.2.3", is always the last segment. An absent architecture
// leaves only "win-".
TEST(PayloadCache, FolderSegmentsLowerOnlyAsciiLettersOfTheArchitecture) {
    // Only the first argument, the version, affects the segments checked here.
    const OrbiskConfiguration configuration("1.2.3", "p", "s", "u", "o");
    const struct {
        OptionalText architecture;
        const char* folder;
    } cases[] = {
        {"x64", "win-x64"},     {"X64", "win-x64"},
        {"ARM64", "win-arm64"}, {" Xİ64 ", "win- xİ64 "},  // no trimming, nothing but A to Z changes
        {std::nullopt, "win-"},
    };
    for (const auto& c : cases) {
        // The architecture is the third argument of LauncherOptions; the server and organization
        // do not affect the folder.
        EXPECT_EQ(CacheFolderSegments(LauncherOptions("https://h", "o", c.architecture), configuration),
                  (std::vector<std::string>{"Tavelin", "Orbisk", c.folder, "1.2.3"}));
    }
}

// The 16 bytes appear in the order given, each as two lowercase hex digits. That makes 32 digits,
// plus "payload-" (8) and ".tmp" (4), for 44 characters.
TEST(PayloadCache, TemporaryFileNameHoldsTheGuidAsLowercaseHex) {
    const std::array<std::uint8_t, 16> guid{0x3F, 0x25, 0x04, 0xE0, 0x4F, 0x89, 0x41, 0xD3,
                                            0x9A, 0x0C, 0x03, 0x05, 0xE8, 0x2C, 0x33, 0x01};
    EXPECT_EQ(TemporaryFileName(guid), "payload-3f2504e04f8941d39a0c0305e82c3301.tmp");
    // The cache path limit test reserves exactly this many characters for the temporary file.
    EXPECT_EQ(TemporaryFileName(guid).size(), TemporaryFileNameLength);  // the path-length check counts on it
}

// A leading "/" or "//" on the payload does not reset to the host root: it is appended after the
// server path. Only a full URL with a scheme replaces the server. "../" is resolved against
// "/a/b/", which leads to "/a/p.exe".
TEST(DownloadAddress, PayloadUrlLandsUnderTheServerPathUnlessAbsolute) {
    const struct {
        const char* server;
        const char* payload;
        const char* address;
    } cases[] = {
        {"https://h.example/base", "/files/p.exe", "https://h.example/base/files/p.exe"},
        {"https://h.example/base", "files/p.exe", "https://h.example/base/files/p.exe"},
        {"https://h.example/base///", "files/p.exe", "https://h.example/base/files/p.exe"},
        {"https://h.example", "/files/p.exe", "https://h.example/files/p.exe"},
        {"https://h.example/base", "//other.example/p.exe", "https://h.example/base/other.example/p.exe"},
        {"https://h.example/base", "files/p.exe?v=2&x", "https://h.example/base/files/p.exe?v=2&x"},
        {"https://h.example/base", "https://cdn.example:8443/x/p.exe?t=1", "https://cdn.example:8443/x/p.exe?t=1"},
        {"http://127.0.0.1:8080/a/b", "../p.exe", "http://127.0.0.1:8080/a/p.exe"},
    };
    for (const auto& c : cases) {
        // The server is turned into a base address first: trailing slashes collapse to one, and
        // one is added when missing.
        EXPECT_EQ(DownloadAddress(std::string(c.server), std::string(c.payload)), c.address)
            << c.server << " + " << c.payload;
    }
    // Two trailing slashes reduce to one.
    EXPECT_EQ(BaseAddress(std::string("https://h.example/base//")), "https://h.example/base/");
    // A server text that cannot be parsed as an absolute URL throws, rather than producing a
    // relative address.
    EXPECT_THROW(DownloadAddress(std::string("not a url"), std::string("p.exe")), UriFormatException);
}

// Backslashes only matter before a quote. Each one in a run before a quote is doubled, and one
// more escapes the quote: one backslash becomes 3, two become 5. A trailing run is doubled because
// the closing quote follows it. An empty value still yields "" so the argument is not lost.
TEST(CommandLineQuoting, ValuesAreQuotedByTheWindowsConvention) {
    const struct {
        const char* value;
        const char* quoted;
    } cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"with blank\tand tab", "\"with blank\tand tab\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\"b)", R"("a\\\"b")"},       // one backslash before a quote: 3
        {R"(a\\"b)", R"("a\\\\\"b")"},    // two: 5
        {R"(C:\dir\)", R"("C:\dir\\")"},  // trailing run doubled
        {R"(C:\dir\\)", R"("C:\dir\\\\")"},
        {R"(\\server\share\x)", R"("\\server\share\x")"},  // backslashes before other characters stay
        {R"(")", R"("\"")"},
        {"오르비스크 \"조직\"\\", R"("오르비스크 \"조직\"\\")"},
    };
    // Every value is quoted, even one without blanks, as "plain" shows.
    for (const auto& c : cases) EXPECT_EQ(CommandLineQuoting::QuoteArgument(c.value), c.quoted) << c.value;
}

TEST(CommandLineQuoting, PayloadCommandLineNamesHostAndOrganization) {
    // An absent organization id still yields the --org-id flag, followed by an empty quoted value.
    EXPECT_EQ(CommandLineQuoting::PayloadCommandLine(R"(C:\cache\Kaldero_Desktop.exe)", std::string("https://h"),
                                                     std::nullopt),
              R"("C:\cache\Kaldero_Desktop.exe" --host "https://h" --org-id "")");
    // The C++ literal "org\\" is org followed by one backslash. As a trailing run it is doubled
    // before the closing quote. PayloadArguments gives the command line without the executable.
    EXPECT_EQ(CommandLineQuoting::PayloadArguments(std::string("a b"), std::string("org\\")),
              R"(--host "a b" --org-id "org\\")");
}
