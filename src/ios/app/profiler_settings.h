// The profiler companion's settings: what the companion application left
// on the pasteboard for the next launch, a keyed archive of a dictionary
// of telemetry configuration entries (key, value).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq::ios {

// The pasteboard type under which the companion keeps its settings.
inline constexpr const char* kProfilerSettingsType = "com.kelvo.profiler-companion.settings";

using SettingsEntries = std::vector<std::pair<std::string, std::string>>;

// The entries of a keyed archive of one dictionary in the property-list
// text form: its keys and values as texts (numbers in decimal, booleans
// "true"/"false"), in archive order. An entry whose value is missing (the
// archive's null) or of another kind (a nested collection, data) is left
// out. Nothing when the text is no keyed archive whose root is a
// dictionary: no "$objects" array or "$top" root reference, references out
// of range or of the wrong kind, key and value lists of unequal length.
std::optional<SettingsEntries> decodeKeyedDictionary(std::string_view archive);

// The companion's settings as the launch finds them: systems before 7.0
// keep them on the companion's named pasteboard, which this platform never
// has (nothing is read), later ones on the general pasteboard under the
// settings type. Empty when any part is missing or does not decode.
SettingsEntries readProfilerCompanionSettings(const std::string& systemVersion);

}  // namespace tq::ios
