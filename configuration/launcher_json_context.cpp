#include "configuration/launcher_json_context.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <utility>

#include "configuration/text.hpp"

namespace Tavelin::Orbisk::Launcher {

namespace {

using Json = nlohmann::json;

// nlohmann's description quotes the whole token it was reading, which for an unterminated string is
// the rest of the document: only the token's start is kept. The bound on the whole description holds
// should some other description quote the document too.
std::string ShortDescription(std::string description, const std::string& token) {
    constexpr std::size_t maxDescriptionBytes = 256;
    if (token.size() > Text::FailureExcerptBytes) {
        if (const std::size_t at = description.find(token); at != std::string::npos) {
            description.replace(at, token.size(), Text::Excerpt(token, Text::FailureExcerptBytes));
        }
    }
    return Text::Excerpt(description, maxDescriptionBytes);
}

// Maps the members of the root object onto fields; everything deeper is skipped, but counted so
// that the depth limit holds inside skipped members too.
class MemberReader final : public nlohmann::json_sax<Json> {
public:
    explicit MemberReader(std::span<const std::string_view> keys) : keys_(keys), fields_(keys.size()) {}

    bool null() override {
        if (depth_ == 0) {
            rootIsNull_ = true;
            return true;
        }
        if (depth_ == 1 && currentField_ >= 0) fields_[currentField_].reset();
        return true;
    }
    bool boolean(bool) override { return ScalarOtherThanString("a boolean"); }
    bool number_integer(number_integer_t) override { return ScalarOtherThanString("a number"); }
    bool number_unsigned(number_unsigned_t) override { return ScalarOtherThanString("a number"); }
    bool number_float(number_float_t, const string_t&) override { return ScalarOtherThanString("a number"); }
    bool binary(binary_t&) override { return ScalarOtherThanString("binary data"); }

    bool string(string_t& value) override {
        if (depth_ == 0) return Fail("the document is a string, not an object");
        if (depth_ == 1 && currentField_ >= 0) fields_[currentField_] = std::move(value);
        return true;
    }

    bool start_object(std::size_t) override { return Open("an object"); }
    bool start_array(std::size_t) override {
        if (depth_ == 0) return Fail("the document is an array, not an object");
        return Open("an array");
    }
    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }

    bool key(string_t& name) override {
        if (depth_ == 1) {
            currentField_ = -1;
            for (std::size_t i = 0; i < keys_.size(); ++i) {
                if (keys_[i] == name) currentField_ = static_cast<int>(i);
            }
        }
        return true;
    }

    bool parse_error(std::size_t position, const std::string& lastToken,
                     const nlohmann::detail::exception& error) override {
        return Fail("malformed JSON at byte " + std::to_string(position) + ": " +
                    ShortDescription(error.what(), lastToken));
    }

    bool RootIsNull() const noexcept { return rootIsNull_; }
    std::vector<OptionalText>& Fields() noexcept { return fields_; }
    const std::string& Error() const noexcept { return error_; }

private:
    bool ScalarOtherThanString(const char* kind) {
        if (depth_ == 0) return Fail(std::string("the document is ") + kind + ", not an object");
        if (depth_ == 1 && currentField_ >= 0) return FailForField(kind);
        return true;
    }

    bool Open(const char* kind) {
        if (depth_ == 1 && currentField_ >= 0) return FailForField(kind);
        if (++depth_ > LauncherJsonContext::MaxDepth) {
            return Fail("the document nests deeper than " + std::to_string(LauncherJsonContext::MaxDepth) + " levels");
        }
        return true;
    }

    bool Close() {
        --depth_;
        // Back at the root object: the member whose value just closed is finished.
        if (depth_ == 1) currentField_ = -1;
        return true;
    }

    bool FailForField(const char* kind) {
        return Fail("the value of \"" + std::string(keys_[currentField_]) + "\" is " + kind + ", not a string or null");
    }

    bool Fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    std::span<const std::string_view> keys_;
    std::vector<OptionalText> fields_;
    int depth_ = 0;
    int currentField_ = -1;
    bool rootIsNull_ = false;
    std::string error_;
};

}  // namespace

const LauncherJsonContext& LauncherJsonContext::Default() {
    static const LauncherJsonContext context;
    return context;
}

const JsonRecordMapping<LauncherBuildConfiguration>& LauncherJsonContext::LauncherBuildConfiguration() {
    static const JsonRecordMapping<Launcher::LauncherBuildConfiguration> mapping{
        "LauncherBuildConfiguration", {"serverUrl", "organizationId"}, [](std::vector<OptionalText>&& f) {
            return Launcher::LauncherBuildConfiguration(std::move(f[0]), std::move(f[1]));
        }};
    return mapping;
}

const JsonRecordMapping<OrbiskConfiguration>& LauncherJsonContext::OrbiskConfiguration() {
    static const JsonRecordMapping<Launcher::OrbiskConfiguration> mapping{
        "OrbiskConfiguration",
        {"version", "payloadUrl", "sha256", "serverUrl", "organizationId"},
        [](std::vector<OptionalText>&& f) {
            return Launcher::OrbiskConfiguration(std::move(f[0]), std::move(f[1]), std::move(f[2]), std::move(f[3]),
                                                 std::move(f[4]));
        }};
    return mapping;
}

std::optional<std::vector<OptionalText>> ReadJsonMembers(std::string_view utf8Document,
                                                         std::span<const std::string_view> keys) {
    MemberReader reader(keys);
    // Strict: anything but whitespace after the value fails. Comments are not accepted.
    const bool ok = Json::sax_parse(utf8Document.begin(), utf8Document.end(), &reader,
                                    nlohmann::detail::input_format_t::json, /*strict=*/true,
                                    /*ignore_comments=*/false);
    if (!ok) {
        throw JsonReadException(reader.Error().empty() ? std::string("the JSON document cannot be read")
                                                       : reader.Error());
    }
    // nlohmann takes a raw NUL byte for the end of the input, so an accepted document may go on
    // after one. Within the value a raw NUL has failed already (unescaped in a string, an early end
    // elsewhere), so one that is left follows the root value.
    if (const std::size_t nul = utf8Document.find('\0'); nul != std::string_view::npos) {
        throw JsonReadException("malformed JSON at byte " + std::to_string(nul + 1) +
                                ": a NUL byte after the JSON value");
    }
    if (reader.RootIsNull()) return std::nullopt;
    return std::move(reader.Fields());
}

}  // namespace Tavelin::Orbisk::Launcher
