// Launcher configuration: records, the JSON mapping, the options and the build-time defaults.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configuration/failure.hpp"
#include "configuration/launcher_json_context.hpp"
#include "configuration/records.hpp"
#include "configuration/system_message.hpp"
#include "configuration/text.hpp"
#include "tests/support/failure_checks.hpp"

using namespace Tavelin::Orbisk::Launcher;
using Tavelin::Orbisk::Launcher::Testing::ExpectFailure;

namespace {

// A named absent value, so record constructors get a disengaged optional; the tests keep it apart
// from "", which is a present empty string.
const OptionalText kAbsent = std::nullopt;

// Builds `levels` opening brackets, the innermost text, then as many closing brackets, so
// Nested(2) gives "[[1]]". Wrapped in an object member, Nested(63) makes 64 levels of nesting in
// all and Nested(64) makes 65, which probes the depth limit from both sides.
std::string Nested(int levels, const std::string& innermost = "1") {
    std::string text;
    for (int i = 0; i < levels; ++i) text += '[';
    text += innermost;
    for (int i = 0; i < levels; ++i) text += ']';
    return text;
}

// Reads through the server-answer mapping. Per the cases below, a JSON null root gives nullopt, an
// object gives a record, and malformed or mistyped input lets a JsonReadException escape.
std::optional<OrbiskConfiguration> ReadConfiguration(const std::string& document) {
    return ReadJson(document, LauncherJsonContext::OrbiskConfiguration());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

TEST(Records, PrintedFormsKeepAbsentAndEmptyApartOnlyInEquality) {
    // Empty server and organization print as nothing after "= ", exactly as absent ones do in the
    // lines that follow.
    const OrbiskConfiguration configuration("1", "p", "s", "", "");
    EXPECT_EQ(configuration.ToString(),
              "OrbiskConfiguration { Version = 1, PayloadUrl = p, Sha256 = s, ServerUrl = , OrganizationId =  }");
    // An absent server prints the same way as an empty one.
    EXPECT_EQ(LauncherBuildConfiguration(kAbsent, "o").ToString(),
              "LauncherBuildConfiguration { ServerUrl = , OrganizationId = o }");
    EXPECT_EQ(LauncherOptions("a", "", "x64").ToString(),
              "LauncherOptions { ServerUrl = a, OrganizationId = , Architecture = x64 }");
    // Absent and empty print alike but are not equal.
    EXPECT_EQ(OrbiskConfiguration("1", "p", "s", kAbsent, kAbsent).ToString(),
              OrbiskConfiguration("1", "p", "s", "", "").ToString());
    // Only equality tells absent from empty, so code that must distinguish them has to compare
    // records, not their printed forms.
    EXPECT_NE(OrbiskConfiguration("1", "p", "s", kAbsent, kAbsent), OrbiskConfiguration("1", "p", "s", "", ""));
}

// PrintMembers writes only the members, without the type name or braces, after whatever the
// builder already holds, and reports true.
TEST(Records, PrintMembersAppendsAndAnswersYes) {
    std::string builder = "prefix:";
    EXPECT_TRUE(LauncherOptions("a", "b", "c").PrintMembers(builder));
    EXPECT_EQ(builder, "prefix:ServerUrl = a, OrganizationId = b, Architecture = c");
}

TEST(Records, EqualityIsOrdinalPerFieldAndHashesFollowIt) {
    // Sixty-four characters, the length of a SHA-256 digest in hex; the upper-case copy differs
    // only in letter case.
    const std::string digest(64, 'a');
    const OrbiskConfiguration lower("1.2.3", "p", digest, "https://s", "o");
    const OrbiskConfiguration same("1.2.3", "p", digest, "https://s", "o");
    const OrbiskConfiguration upper("1.2.3", "p", std::string(64, 'A'), "https://s", "o");
    // A record equals itself and any record built from the same five strings, and equal records
    // give equal hash codes.
    EXPECT_EQ(lower, lower);
    EXPECT_EQ(lower, same);
    EXPECT_EQ(lower.GetHashCode(), same.GetHashCode());
    EXPECT_NE(lower, upper);  // digests that differ in case only are different values

    EXPECT_EQ(LauncherOptions("a", "o", "x64"), LauncherOptions("a", "o", "x64"));
    EXPECT_EQ(LauncherOptions("a", "o", "x64").GetHashCode(), LauncherOptions("a", "o", "x64").GetHashCode());
    // Server URLs are compared ordinally as well, so "a" and "A" are different options.
    EXPECT_NE(LauncherOptions("a", "o", "x64"), LauncherOptions("A", "o", "x64"));
    // In the options and build-configuration records too, an absent field and an empty one are
    // unequal.
    EXPECT_NE(LauncherOptions("a", kAbsent, "x64"), LauncherOptions("a", "", "x64"));
    EXPECT_NE(LauncherBuildConfiguration(kAbsent, "o"), LauncherBuildConfiguration("", "o"));
    // Two all-absent records of the same type are equal, so absence compares as a value of its
    // own.
    EXPECT_EQ(LauncherBuildConfiguration(kAbsent, kAbsent), LauncherBuildConfiguration(kAbsent, kAbsent));
}

// Records of two different types with every field absent must still hash differently.
TEST(Records, HashOfAbsentFieldsDependsOnTheType) {
    // All-absent records of two types hash from their type, not from nothing.
    EXPECT_NE(LauncherBuildConfiguration(kAbsent, kAbsent).GetHashCode(),
              LauncherOptions(kAbsent, kAbsent, kAbsent).GetHashCode());
}

// ---------------------------------------------------------------------------------------------
// JSON mapping

struct JsonCase {
    // Becomes the generated test's name, so each case's name must be unique and usable as an
    // identifier.
    const char* name;
    std::string document;
    // The expected record, or nullopt for "no record"; ignored when `fails` is set.
    std::optional<OrbiskConfiguration> expected;
    // When set, the read must throw JsonReadException, and `expected` is not consulted.
    bool fails = false;
};

class JsonMapping : public testing::TestWithParam<JsonCase> {};

// Covers each JsonCase. A failing case must throw; any other case must agree on whether a record
// exists and, if one does, on every field.
TEST_P(JsonMapping, ReadsAsExpected) {
    const JsonCase& c = GetParam();
    if (c.fails) {
        // The document is streamed into the failure message so that a failing case shows its
        // input.
        EXPECT_THROW(ReadConfiguration(c.document), JsonReadException) << c.document;
        return;
    }
    const auto read = ReadConfiguration(c.document);
    // ASSERT stops the test before `*c.expected` is dereferenced when `expected` is empty but a
    // record was read.
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.document;
    if (read) {
        // On a mismatch, the printed record shows what was actually read.
        EXPECT_EQ(*read, *c.expected) << read->ToString();
    }
}

// Every field absent: what an object without any of the five known keys reads as. This differs
// from nullopt, which only a null root gives.
const OrbiskConfiguration kNone(kAbsent, kAbsent, kAbsent, kAbsent, kAbsent);

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Documents, JsonMapping,
    testing::Values(
        JsonCase{"Full",
                 R"({"version":"1.2.3","payloadUrl":"/p.exe","sha256":"ab","serverUrl":"https://s","organizationId":"o"})",
                 OrbiskConfiguration("1.2.3", "/p.exe", "ab", "https://s", "o")},
        JsonCase{"EmptyObject", "{}", kNone},
        JsonCase{"NullLiteralGivesNoRecord", " null ", std::nullopt},
        JsonCase{"NullMemberIsAbsent", R"({"version":null,"payloadUrl":""})",
                 OrbiskConfiguration(kAbsent, "", kAbsent, kAbsent, kAbsent)},
        JsonCase{"OnlyThreeMembers", R"({"version":"1","payloadUrl":"p","sha256":"s"})",
                 OrbiskConfiguration("1", "p", "s", kAbsent, kAbsent)},
        JsonCase{"PropertyNamesAreOtherKeys", R"({"Version":"1","ServerUrl":"x","SHA256":"y"})", kNone},
        JsonCase{"LastDuplicateWins", R"({"serverUrl":"a","serverUrl":"b"})",
                 OrbiskConfiguration(kAbsent, kAbsent, kAbsent, "b", kAbsent)},
        JsonCase{"DuplicateNullWins", R"({"serverUrl":"a","serverUrl":null})", kNone},
        JsonCase{"EscapedKeyAndValue", R"({"sha\u0032\u00356":"a\"b\\c\u00e9\n\ud83d\ude00"})",
                 OrbiskConfiguration(kAbsent, kAbsent, "a\"b\\c\xc3\xa9\n\xf0\x9f\x98\x80", kAbsent, kAbsent)},
        JsonCase{"SkipsNestedOtherMembers",
                 R"({"extra":{"a":[1,{"b":[true,false,null,"s",-1.5e3]}],"version":7},"version":"9"})",
                 OrbiskConfiguration("9", kAbsent, kAbsent, kAbsent, kAbsent)},
        JsonCase{"LeadingBomAndTrailingWhitespace", "\xEF\xBB\xBF{\"version\":\"1\"} \r\n\t",
                 OrbiskConfiguration("1", kAbsent, kAbsent, kAbsent, kAbsent)},
        JsonCase{"SixtyFourLevelsInSkippedMember", "{\"x\":" + Nested(63) + "}", kNone},
        JsonCase{"SixtyFiveLevelsInSkippedMember", "{\"x\":" + Nested(64) + "}", std::nullopt, true},
        JsonCase{"SixtyFiveObjectLevels",
                 [] {
                     // Sixty-five nested objects, each under key "a" with 1 innermost. This shows
                     // the 65-level limit also holds when every level is an object and the nesting
                     // is not inside a skipped member.
                     std::string d;
                     for (int i = 0; i < 65; ++i) d += "{\"a\":";
                     d += "1";
                     for (int i = 0; i < 65; ++i) d += "}";
                     return d;
                 }(),
                 std::nullopt, true},
        JsonCase{"NumberForKey", R"({"version":1})", std::nullopt, true},
        JsonCase{"TrueForKey", R"({"version":true})", std::nullopt, true},
        JsonCase{"ObjectForKey", R"({"version":{}})", std::nullopt, true},
        JsonCase{"ArrayForKey", R"({"version":["1"]})", std::nullopt, true},
        JsonCase{"ArrayRoot", R"(["version"])", std::nullopt, true},
        JsonCase{"StringRoot", R"("version")", std::nullopt, true},
        JsonCase{"NumberRoot", "42", std::nullopt, true},
        JsonCase{"FalseRoot", "false", std::nullopt, true},
        JsonCase{"Empty", "", std::nullopt, true},
        JsonCase{"WhitespaceOnly", " \r\n", std::nullopt, true},
        JsonCase{"BomOnly", "\xEF\xBB\xBF", std::nullopt, true},
        JsonCase{"SecondValue", R"({} {})", std::nullopt, true},
        JsonCase{"TextAfterValue", R"({"version":"1"}x)", std::nullopt, true},
        JsonCase{"LineComment", "{\"version\":\"1\"} // c", std::nullopt, true},
        JsonCase{"BlockComment", R"({/* c */"version":"1"})", std::nullopt, true},
        JsonCase{"TrailingCommaInObject", R"({"version":"1",})", std::nullopt, true},
        JsonCase{"TrailingCommaInSkippedArray", R"({"x":[1,2,]})", std::nullopt, true},
        JsonCase{"SingleQuotes", R"({'version':'1'})", std::nullopt, true},
        JsonCase{"InvalidUtf8InString", "{\"version\":\"\xC3\x28\"}", std::nullopt, true},
        JsonCase{"OverlongUtf8", "{\"version\":\"\xC0\xAF\"}", std::nullopt, true},
        JsonCase{"LoneHighSurrogateEscape", R"({"version":"\ud800"})", std::nullopt, true},
        JsonCase{"LoneLowSurrogateEscape", R"({"version":"\udc00x"})", std::nullopt, true},
        JsonCase{"Truncated", R"({"version":"1")", std::nullopt, true},
        JsonCase{"UnquotedKey", R"({version:"1"})", std::nullopt, true},
        // A raw NUL is never JSON, not even where a reader might take it for the end of the input.
        JsonCase{"NulAfterValue", std::string(R"({"version":"1"})") + '\0' + "garbage", std::nullopt, true},
        JsonCase{"NulAtTheEnd", std::string(R"({"version":"1"})") + '\0', std::nullopt, true},
        JsonCase{"NulAfterWhitespace", std::string("{} \r\n") + '\0' + ' ', std::nullopt, true},
        JsonCase{"NulAfterNullLiteral", std::string("null") + '\0', std::nullopt, true}),
    [](const testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });
// clang-format on

// However long the token that could not be read, the failure quotes only its start.
TEST(JsonMappingFailures, QuoteOnlyTheStartOfALongToken) {
    // One mebibyte of 'a', so the unreadable token is vastly longer than any excerpt the message
    // may quote.
    const std::string mebibyte(std::size_t{1} << 20, 'a');
    std::string hangul;  // three bytes a character: the 32-byte cut falls inside the eleventh
    // 100000 characters of three bytes each, 300000 bytes in all, all inside an unterminated
    // string.
    for (int i = 0; i < 100000; ++i) hangul += "\xED\x95\x9C";
    std::string tenHangul;
    // The expected excerpt holds only ten whole characters. The 32-byte window takes the opening
    // quote (1 byte) plus 31 bytes, which is ten characters (30 bytes) and one byte of the
    // eleventh; that partial character is dropped rather than split.
    for (int i = 0; i < 10; ++i) tenHangul += "\xED\x95\x9C";
    struct Case {
        const char* name;
        std::string document;
        std::string excerpt;
    };
    // The first two cases quote the opening quote plus 31 letters, 32 bytes in all. The number
    // case quotes 32 digits. Each excerpt is wrapped in single quotes and ends with "...".
    const std::vector<Case> cases = {
        {"unterminated string", "{\"version\":\"" + mebibyte, "'\"" + std::string(31, 'a') + "...'"},
        {"control character after a long string", "{\"version\":\"" + mebibyte + "\x01\"}",
         "'\"" + std::string(31, 'a') + "...'"},
        {"number too large for a double", "{\"x\":" + std::string(std::size_t{1} << 20, '9') + "}",
         "'" + std::string(32, '9') + "...'"},
        {"unterminated string of three-byte characters", "{\"version\":\"" + hangul, "'\"" + tenHangul + "...'"},
    };
    for (const Case& c : cases) {
        // Labels any failing expectation with the case it came from, since all cases run in one
        // test.
        SCOPED_TRACE(c.name);
        // The second lambda checks the JsonReadException that reading the huge document raises.
        ExpectFailure<JsonReadException>(
            [&] { ReadConfiguration(c.document); },
            [&](const JsonReadException& failure) {
                const std::string& message = failure.Message();
                // The message stays under 300 bytes even though the input is up to a mebibyte. The
                // diagnostics print at most 300 bytes for the same reason.
                EXPECT_LT(message.size(), 300u) << c.name;
                // The message must begin with the fixed prefix followed by the byte offset where
                // reading failed.
                EXPECT_TRUE(message.starts_with("malformed JSON at byte ")) << c.name << ": " << message.substr(0, 300);
                // The quoted start of the token must appear somewhere in the message.
                EXPECT_NE(message.find(c.excerpt), std::string::npos) << c.name << ": " << message.substr(0, 300);
            });
    }
}

// Reads the stored defaults through the build-configuration mapping. An explicit "" organization
// stays present and empty, and the trailing CRLF after the object is accepted.
TEST(JsonMappingOfDefaults, StoredDefaultsGiveEmptyOrganizationNotAbsent) {
    const auto read = ReadJson("{ \"serverUrl\": \"https://orbisk.example\", \"organizationId\": \"\" }\r\n",
                               LauncherJsonContext::LauncherBuildConfiguration());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, LauncherBuildConfiguration("https://orbisk.example", ""));
}

TEST(JsonMappingOfDefaults, SkipsTheMembersOfTheServerAnswer) {
    // Given a full server answer, this mapping keeps only serverUrl and organizationId. It skips
    // version, payloadUrl and sha256 without failing.
    const auto read =
        ReadJson(R"({"version":"1","payloadUrl":"p","sha256":"s","serverUrl":"https://a","organizationId":"o"})",
                 LauncherJsonContext::LauncherBuildConfiguration());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, LauncherBuildConfiguration("https://a", "o"));
}

TEST(JsonMappingOfDefaults, MappingsAreBuiltOnce) {
    // Comparing addresses shows that each accessor returns the same mapping object on every call
    // rather than building a new one.
    EXPECT_EQ(&LauncherJsonContext::OrbiskConfiguration(), &LauncherJsonContext::OrbiskConfiguration());
    EXPECT_EQ(&LauncherJsonContext::Default(), &LauncherJsonContext::Default());
}

// ---------------------------------------------------------------------------------------------
// Options

struct OptionsCase {
    const char* name;
    std::vector<std::string> arguments;  // element 0 is the program's path
    LauncherOptions expected;
};

// Parameterized over OptionsCase, so each command line below becomes its own named test.
class OptionsParsing : public testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsParsing, BuildsTheEffectiveOptions) {
    const OptionsCase& c = GetParam();
    // Defaults padded with spaces and ending in a slash. The case without options shows Build
    // trims both fields and strips the slash from the server, and that the architecture falls back
    // to "x64".
    const LauncherBuildConfiguration defaults(" https://defaults.example/ ", " org ");
    // Build runs a second time only to print the actual options when they differ from the
    // expectation.
    EXPECT_EQ(LauncherOptions::Build(defaults, c.arguments), c.expected)
        << LauncherOptions::Build(defaults, c.arguments).ToString();
}

// A program path used as element zero, which Build never treats as an option.
const std::string kProgram = "C:\\Launcher\\OrbiskLauncher.exe";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    CommandLines, OptionsParsing,
    testing::Values(
        OptionsCase{"NoArgumentsGiveTrimmedDefaults", {kProgram},
                    LauncherOptions("https://defaults.example", "org", "x64")},
        OptionsCase{"ElementZeroIsNeverAnOption", {"--server", "x"},
                    LauncherOptions("https://defaults.example", "org", "x64")},
        OptionsCase{"NamesMatchInAnyCase", {kProgram, "--SERVER", "x", "--Org-Id", "y", "--ARCHITECTURE", "arm64"},
                    LauncherOptions("x", "y", "arm64")},
        OptionsCase{"DottedCapitalIAndKelvinSignFoldToAscii",
                    {kProgram, "--organ\xC4\xB0zation", "a", "--arch\xC4\xB0tecture", "\xE2\x84\xAA"},
                    LauncherOptions("https://defaults.example", "a", "\xE2\x84\xAA")},
        OptionsCase{"NoEqualsFormNoPrefixNoSpaces",
                    {kProgram, "--server=x", "--serv", "y", " --server", "z", "--server ", "w", "-server", "v"},
                    LauncherOptions("https://defaults.example", "org", "x64")},
        OptionsCase{"OptionAtTheEndIsIgnored", {kProgram, "--server"},
                    LauncherOptions("https://defaults.example", "org", "x64")},
        OptionsCase{"ValueIsTakenEvenWhenItIsAnOptionName", {kProgram, "--server", "--org-id", "x"},
                    LauncherOptions("--org-id", "org", "x64")},
        OptionsCase{"LaterOrganizationOptionWins", {kProgram, "--org-id", "a", "--organization", "b"},
                    LauncherOptions("https://defaults.example", "b", "x64")},
        OptionsCase{"LaterServerWins", {kProgram, "--server", "a", "positional", "--server", "b"},
                    LauncherOptions("b", "org", "x64")},
        OptionsCase{"TrimThenEveryTrailingSlash", {kProgram, "--server", " a// "},
                    LauncherOptions("a", "org", "x64")},
        OptionsCase{"SpaceBeforeTheLastSlashStays", {kProgram, "--server", "a/ /"},
                    LauncherOptions("a/ ", "org", "x64")},
        OptionsCase{"OnlySlashesGiveEmpty", {kProgram, "--server", "///"}, LauncherOptions("", "org", "x64")},
        OptionsCase{"EmptyServer", {kProgram, "--server", ""}, LauncherOptions("", "org", "x64")},
        OptionsCase{"UnicodeWhiteSpaceIsTrimmed",
                    {kProgram, "--server", "\xE3\x80\x80\xC2\xA0https://h\xE2\x80\xA8", "--org-id", "\t  \xE2\x80\x83"},
                    LauncherOptions("https://h", "", "x64")},
        OptionsCase{"ArchitectureIsKeptExactly", {kProgram, "--architecture", " ARM64 "},
                    LauncherOptions("https://defaults.example", "org", " ARM64 ")},
        OptionsCase{"HangulValuesPassThrough", {kProgram, "--org-id", " \xED\x95\x9C \xEA\xB8\x80 "},
                    LauncherOptions("https://defaults.example", "\xED\x95\x9C \xEA\xB8\x80", "x64")},
        OptionsCase{"EmptyArgumentIsIgnored", {kProgram, "", "--server", "s"}, LauncherOptions("s", "org", "x64")}),
    [](const testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(Options, AbsentDefaultsMustBeReplacedByTheCommandLine) {
    // Organization absent in the defaults: Build throws InvalidOperationException unless the
    // command line supplies one.
    const LauncherBuildConfiguration noOrganization("https://d.example", kAbsent);
    EXPECT_THROW(LauncherOptions::Build(noOrganization, {kProgram}), InvalidOperationException);
    // An organization option with no value after it is ignored, so it does not replace the absent
    // default and Build still throws.
    EXPECT_THROW(LauncherOptions::Build(noOrganization, {kProgram, "--org-id"}), InvalidOperationException);
    EXPECT_EQ(LauncherOptions::Build(noOrganization, {kProgram, "--organization", "o"}),
              LauncherOptions("https://d.example", "o", "x64"));

    // Here only the server is absent; the empty organization counts as present, so supplying the
    // server alone succeeds with "" as the organization.
    const LauncherBuildConfiguration noServer(kAbsent, "");
    EXPECT_THROW(LauncherOptions::Build(noServer, {kProgram}), InvalidOperationException);
    EXPECT_EQ(LauncherOptions::Build(noServer, {kProgram, "--server", "s"}), LauncherOptions("s", "", "x64"));
}

// Build has no hidden state: the same defaults and arguments give equal options with equal hash
// codes.
TEST(Options, SameCommandLineGivesEqualOptions) {
    const LauncherBuildConfiguration defaults("https://d.example", "");
    const std::vector<std::string> arguments = {kProgram, "--server", "https://s.example/"};
    const auto first = LauncherOptions::Build(defaults, arguments);
    const auto second = LauncherOptions::Build(defaults, arguments);
    EXPECT_EQ(first, second);
    // Equal hash codes for equal options let them serve as keys in hashed containers.
    EXPECT_EQ(first.GetHashCode(), second.GetHashCode());
}

// ---------------------------------------------------------------------------------------------
// Build-time defaults over the bytes of the resource

struct DefaultsCase {
    const char* name;
    std::optional<std::string> resource;  // nullopt: no resource at all
    LauncherBuildConfiguration expected;
};

// Parameterized over the resource bytes; each DefaultsCase yields a named test.
class DefaultsFromResource : public testing::TestWithParam<DefaultsCase> {};

TEST_P(DefaultsFromResource, ReadsOrFallsBackSilently) {
    const DefaultsCase& c = GetParam();
    // Left empty when there is no resource, since a null pointer, not an empty view, stands for
    // "no resource".
    std::string_view bytes;
    // The view refers to the string held by the test parameter, which outlives the FromResource
    // call.
    if (c.resource) bytes = *c.resource;
    // FromResource must not throw for any case here; unreadable bytes yield the fallback instead.
    EXPECT_EQ(LauncherBuildConfiguration::FromResource(c.resource ? &bytes : nullptr), c.expected);
}

// What FromResource gives back when the resource is missing, empty, not JSON, null, an array, or
// has a number for serverUrl. An object that reads but lacks a key keeps that key absent instead.
const LauncherBuildConfiguration kFallback("https://localhost:5001", "");

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Resources, DefaultsFromResource,
    testing::Values(
        DefaultsCase{"Stored", "{ \"serverUrl\": \"https://x.example\", \"organizationId\": \"\" }\r\n",
                     LauncherBuildConfiguration("https://x.example", "")},
        DefaultsCase{"Missing", std::nullopt, kFallback},
        DefaultsCase{"Empty", "", kFallback},
        DefaultsCase{"NotJson", "serverUrl=https://x", kFallback},
        DefaultsCase{"Null", "null", kFallback},
        DefaultsCase{"Array", "[]", kFallback},
        DefaultsCase{"NumberForServerUrl", R"({"serverUrl":5,"organizationId":""})", kFallback},
        DefaultsCase{"AbsentKeysStayAbsent", R"({"serverUrl":"https://x"})",
                     LauncherBuildConfiguration("https://x", kAbsent)}),
    [](const testing::TestParamInfo<DefaultsCase>& info) { return std::string(info.param.name); });
// clang-format on

// ---------------------------------------------------------------------------------------------
// Text helpers

TEST(TextHelpers, Utf16ConversionReplacesLoneSurrogates) {
    // clang-format off
    EXPECT_EQ(Text::FromUtf16(u"a\xD800" u"b"), "a\xEF\xBF\xBD" "b");
    // clang-format on
    EXPECT_EQ(Text::FromUtf16(u"\xDC00"), "\xEF\xBF\xBD");
    // A surrogate pair becomes one four-byte UTF-8 sequence, and the following BMP character
    // becomes three bytes.
    EXPECT_EQ(Text::FromUtf16(u"\xD83D\xDE00\xD55C"), "\xF0\x9F\x98\x80\xED\x95\x9C");
    // The reverse conversion restores the same UTF-16 units, so valid text round-trips.
    EXPECT_EQ(Text::ToUtf16("\xF0\x9F\x98\x80\xED\x95\x9C"), u"\xD83D\xDE00\xD55C");
    // A byte that cannot begin UTF-8 becomes the replacement character, while the preceding "a" is
    // kept.
    EXPECT_EQ(Text::ToUtf16("a\xFF"), u"a\xFFFD");
}

TEST(TextHelpers, BlankMeansAbsentEmptyOrWhiteSpace) {
    // Absent and empty both count as blank.
    EXPECT_TRUE(Text::IsBlank(std::nullopt));
    EXPECT_TRUE(Text::IsBlank(""));
    // A string made only of characters with the Unicode White_Space property is blank, not just
    // ASCII spaces and tabs.
    EXPECT_TRUE(Text::IsBlank(" \t\xC2\x85\xE1\x9A\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80"));
    EXPECT_FALSE(Text::IsBlank("\xE2\x80\x8B"));  // ZERO WIDTH SPACE is not White_Space
    // Any non-space character makes the string non-blank, whatever surrounds it.
    EXPECT_FALSE(Text::IsBlank(" a "));
}

TEST(TextHelpers, TrimKeepsInnerWhiteSpace) {
    // Only leading and trailing white space is removed; the space between "a" and "b" stays.
    EXPECT_EQ(Text::Trim("  a b  "), "a b");
    // A string of white space alone trims to empty.
    EXPECT_EQ(Text::Trim("\xE3\x80\x80"), "");
    // A three-byte character that is not white space comes through whole.
    EXPECT_EQ(Text::Trim("\xED\x95\x9C"), "\xED\x95\x9C");
}

// A system message fetched without its arguments shows no placeholder.
TEST(SystemMessages, InsertsAreFilledInOrDroppedAndTheMessageIsOneLine) {
    const std::vector<std::string> path = {"C:\\cache\\Kaldero_Desktop.exe"};
    // Each case pairs message text with the insert strings available to it.
    const struct {
        const char* message;
        const std::vector<std::string>& inserts;
        const char* expected;
    } cases[] = {
        {"%1 is not a valid Win32 application.\r\n", path,
         "C:\\cache\\Kaldero_Desktop.exe is not a valid Win32 application."},
        {"잘못된 %1 EXE 형식.\r\n", path, "잘못된 C:\\cache\\Kaldero_Desktop.exe EXE 형식."},
        {"잘못된 %1 EXE 형식.\r\n", {}, "잘못된 EXE 형식."},
        {"%1 is not a valid Win32 application.", {}, "is not a valid Win32 application."},
        {"%1!s! and %2 and %12 of 100%%%0 ignored", path, "C:\\cache\\Kaldero_Desktop.exe and and of 100%"},
        {"first%nsecond\r\nthird.%.", {}, "first second third.."},
        {"The system cannot find the file specified.\r\n", path, "The system cannot find the file specified."},
        {"", {}, ""},
    };
    // For example, "%1!s! and %2 and %12 of 100%%%0 ignored" with one insert works out as follows.
    // %1!s! takes the path. %2 and %12 have no insert and vanish along with the extra space. %%
    // gives "%". %0 ends the message, so "ignored" is cut.
    for (const auto& c : cases) {
        // The expected results also show %n and CRLF turned into spaces, "%." turned into ".", and
        // trailing line breaks removed.
        EXPECT_EQ(SystemMessage::ExpandInserts(c.message, c.inserts), c.expected) << c.message;
    }
    // A non-empty message gets " (error N)" appended after it.
    EXPECT_EQ(SystemMessage::WithErrorCode("잘못된 EXE 형식.", 193), "잘못된 EXE 형식. (error 193)");
    // This large code appears as 0x-prefixed upper-case hex, while 193 above appears in decimal.
    EXPECT_EQ(SystemMessage::WithErrorCode("Out of memory.", 0x8007000EUL), "Out of memory. (error 0x8007000E)");
    // An empty message is replaced by "Windows error" and the code, rather than leaving a bare
    // code.
    EXPECT_EQ(SystemMessage::WithErrorCode("", 5), "Windows error 5");
}
