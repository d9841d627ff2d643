#pragma once
// The payload process on Windows: the launcher's handle on it and its id.

#include <windows.h>

#include <cstdint>
#include <utility>

#include "client/payload_process.hpp"
#include "configuration/unique_resource_win.hpp"

namespace Tavelin::Orbisk::Launcher {

class Win32PayloadProcess final : public PayloadProcess {
public:
    // Takes over `process`, a handle with at least PROCESS_QUERY_LIMITED_INFORMATION and
    // SYNCHRONIZE access.
    Win32PayloadProcess(UniqueHandle process, std::uint32_t id) noexcept : process_(std::move(process)), id_(id) {}

    std::uint32_t Id() const noexcept override { return id_; }
    bool HasExited() const override;
    std::int32_t ExitCode() const override;

private:
    UniqueHandle process_;
    std::uint32_t id_;
};

}  // namespace Tavelin::Orbisk::Launcher
