#pragma once
// One owner for every Windows handle and every block the system allocates for the launcher, in
// the shape of WIL's unique_any: a move-only value over a small traits type that names the
// invalid value and the function that releases it. A handle whose release function is bound at
// run time (WinHTTP, CNG) gets traits that call through that function table.
//
//   struct Traits {
//       using Type = ...;                            // the handle or pointer type
//       static constexpr Type Invalid() noexcept;    // the value that owns nothing
//       static bool Close(Type value) noexcept;      // releases it; false when that failed
//   };

#include <windows.h>
#include <objbase.h>

#include <utility>

namespace Tavelin::Orbisk::Launcher {

template <class Traits>
class UniqueResource {
public:
    using Type = typename Traits::Type;

    UniqueResource() noexcept = default;
    explicit UniqueResource(Type value) noexcept : value_(value) {}
    UniqueResource(UniqueResource&& other) noexcept : value_(other.Release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { Reset(); }

    Type Get() const noexcept { return value_; }
    bool Valid() const noexcept { return value_ != Traits::Invalid(); }
    explicit operator bool() const noexcept { return Valid(); }

    // Gives the value up without releasing it.
    Type Release() noexcept { return std::exchange(value_, Traits::Invalid()); }

    // Releases the owned value (if any) and owns `value` instead. False when the release failed;
    // GetLastError then tells why where the release function sets it.
    bool Reset(Type value = Traits::Invalid()) noexcept {
        const Type old = std::exchange(value_, value);
        return old == Traits::Invalid() || Traits::Close(old);
    }

    // For a function that returns a new value through a pointer: releases the owned one first.
    Type* Put() noexcept {
        Reset();
        return &value_;
    }

private:
    Type value_ = Traits::Invalid();
};

// A kernel object handle that is null when there is none (processes, threads, events).
struct KernelHandleTraits {
    using Type = HANDLE;
    static constexpr Type Invalid() noexcept { return nullptr; }
    static bool Close(Type value) noexcept { return ::CloseHandle(value) != FALSE; }
};
using UniqueHandle = UniqueResource<KernelHandleTraits>;

// A file handle, which CreateFileW leaves INVALID_HANDLE_VALUE on failure.
struct FileHandleTraits {
    using Type = HANDLE;
    static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool Close(Type value) noexcept { return ::CloseHandle(value) != FALSE; }
};
using UniqueFile = UniqueResource<FileHandleTraits>;

// Memory that the system allocated with LocalAlloc (FormatMessageW, CommandLineToArgvW).
template <class Pointer>
struct LocalMemoryTraits {
    using Type = Pointer;
    static constexpr Type Invalid() noexcept { return nullptr; }
    static bool Close(Type value) noexcept { return ::LocalFree(reinterpret_cast<HLOCAL>(value)) == nullptr; }
};
template <class Pointer>
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits<Pointer>>;

// Memory that the system allocated with CoTaskMemAlloc (SHGetKnownFolderPath).
template <class Pointer>
struct CoTaskMemoryTraits {
    using Type = Pointer;
    static constexpr Type Invalid() noexcept { return nullptr; }
    static bool Close(Type value) noexcept {
        ::CoTaskMemFree(value);
        return true;
    }
};
template <class Pointer>
using UniqueCoTaskMemory = UniqueResource<CoTaskMemoryTraits<Pointer>>;

}  // namespace Tavelin::Orbisk::Launcher
