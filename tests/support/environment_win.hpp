#pragma once
// Environment variables of the test process. The programs that a test starts (the stand-in
// payload, the stand-in tools, the launcher and through it the payload) inherit them, and take
// their instructions from them.

#include <windows.h>

#include <string>

namespace Tavelin::Orbisk::Launcher::Testing {

// The variable's value; empty when it is not set.
inline std::wstring EnvironmentVariable(const wchar_t* name) {
    const DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
    if (length == 0) return {};
    std::wstring value(length, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), length));
    return value;
}

// One variable, set for as long as the object lives (or from Set() on) and removed when it goes,
// so that no test leaves an instruction behind for the next one.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const wchar_t* name) : name_(name) {}
    ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) { Set(value); }
    ~ScopedEnvironment() { Clear(); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void Set(const std::wstring& value) const { SetEnvironmentVariableW(name_, value.c_str()); }
    void Clear() const { SetEnvironmentVariableW(name_, nullptr); }

private:
    const wchar_t* name_;
};

}  // namespace Tavelin::Orbisk::Launcher::Testing
