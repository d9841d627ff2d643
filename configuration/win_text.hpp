#pragma once
// The one pair of helpers between the launcher's UTF-8 texts and the UTF-16 of Windows calls.

#include <string>
#include <string_view>

#include "configuration/text.hpp"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows builds only");

namespace Tavelin::Orbisk::Launcher {

inline std::wstring ToWide(std::string_view text) {
    const std::u16string wide = Text::ToUtf16(text);
    return std::wstring(wide.begin(), wide.end());
}

inline std::string FromWide(std::wstring_view text) {
    return Text::FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace Tavelin::Orbisk::Launcher
