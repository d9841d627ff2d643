#pragma once
// The JSON mapping of the two configuration records: for each record its keys in constructor
// order and its creator. Reading is strict JSON (UTF-8, a leading byte-order mark skipped, no
// comments, no trailing commas, at most 64 levels of nesting with the root counted), keys match
// exactly, members with other keys are skipped, a key given twice keeps its last value, null
// leaves a field absent and every other kind of value for a key of the record is a failure.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "configuration/failure.hpp"
#include "configuration/records.hpp"

namespace Tavelin::Orbisk::Launcher {

template <class Record>
struct JsonRecordMapping {
    std::string_view typeName;
    std::vector<std::string_view> keys;  // in the order of the record's constructor
    Record (*create)(std::vector<OptionalText>&& fields);
};

class LauncherJsonContext {
public:
    // The one shared context; its mappings are built once, on first use, and never change.
    static const LauncherJsonContext& Default();

    static const JsonRecordMapping<Launcher::LauncherBuildConfiguration>& LauncherBuildConfiguration();
    static const JsonRecordMapping<Launcher::OrbiskConfiguration>& OrbiskConfiguration();

    static constexpr int MaxDepth = 64;

private:
    LauncherJsonContext() = default;
};

// Reads the members named by `keys` from one JSON document. Returns no value when the document is
// the JSON null literal; throws JsonReadException for every document that cannot be read.
std::optional<std::vector<OptionalText>> ReadJsonMembers(std::string_view utf8Document,
                                                         std::span<const std::string_view> keys);

template <class Record>
std::optional<Record> ReadJson(std::string_view utf8Document, const JsonRecordMapping<Record>& mapping) {
    auto fields = ReadJsonMembers(utf8Document, mapping.keys);
    if (!fields) return std::nullopt;
    return mapping.create(std::move(*fields));
}

}  // namespace Tavelin::Orbisk::Launcher
