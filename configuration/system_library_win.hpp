#pragma once
// System DLLs that are bound at run time. Each is loaded once, from the Windows system folder
// only, never by the default search order: a launcher often runs from a downloads folder, where a
// planted DLL of the same name would otherwise be loaded. Each user of a DLL keeps one table of
// its functions, filled once (client/winhttp_api_win.cpp):
//
//   const WinHttpApi& WinHttpApi::Get() noexcept {
//       static const WinHttpApi api = [] {
//           const SystemLibrary& library = SystemLibrary::Get(SystemLibrary::WinHttp);
//           WinHttpApi table;
//           library.Bind("WinHttpOpen", table.Open);
//           ...
//           return table;
//       }();
//       return api;
//   }

#include <windows.h>

namespace Tavelin::Orbisk::Launcher {

class SystemLibrary {
public:
    // The DLLs the launcher binds at run time.
    enum Name { WinHttp, BCrypt, User32, ComCtl32 };

    // The library, loaded on first use and kept for the process's life (never freed, so that the
    // functions found in it stay valid).
    static const SystemLibrary& Get(Name name) noexcept;

    bool Loaded() const noexcept { return module_ != nullptr; }
    HMODULE Module() const noexcept { return module_; }

    // A function of the library by name; null when the library or the function is missing.
    template <class Function>
    Function Find(const char* name) const noexcept {
        if (module_ == nullptr) return nullptr;
        return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

    // Fills a table's `slot` with the function of that name, typed as the slot is; null when
    // missing. The slot's declared type (decltype(&::Function)) is the one place the type is named.
    template <class Function>
    void Bind(const char* name, Function& slot) const noexcept {
        slot = Find<Function>(name);
    }

    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;

private:
    explicit SystemLibrary(const wchar_t* fileName) noexcept
        : module_(LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}

    HMODULE module_;
};

inline const SystemLibrary& SystemLibrary::Get(Name name) noexcept {
    // One static per library: each is loaded the first time it is asked for, and only then.
    switch (name) {
    case WinHttp: {
        static const SystemLibrary library(L"winhttp.dll");
        return library;
    }
    case BCrypt: {
        static const SystemLibrary library(L"bcrypt.dll");
        return library;
    }
    case User32: {
        static const SystemLibrary library(L"user32.dll");
        return library;
    }
    case ComCtl32:
    default: {
        static const SystemLibrary library(L"comctl32.dll");
        return library;
    }
    }
}

}  // namespace Tavelin::Orbisk::Launcher
