#pragma once
// A started payload process, as the preparation flow sees it: its id, whether it has ended, and
// its exit code. Owning it owns only the launcher's handle on the process: releasing it neither
// waits for the payload nor ends it.

#include <cstdint>

namespace Tavelin::Orbisk::Launcher {

class PayloadProcess {
public:
    // Takes over `processHandle` (a Windows process handle with at least
    // PROCESS_QUERY_LIMITED_INFORMATION and SYNCHRONIZE access).
    PayloadProcess(void* processHandle, std::uint32_t id) noexcept : handle_(processHandle), id_(id) {}
    ~PayloadProcess();
    PayloadProcess(const PayloadProcess&) = delete;
    PayloadProcess& operator=(const PayloadProcess&) = delete;

    std::uint32_t Id() const noexcept { return id_; }

    // Whether the process has ended; never waits.
    bool HasExited() const;

    // The system's 32-bit exit status read as a signed number (0xC0000135 gives -1073741515).
    // Throws InvalidOperationException while the process runs.
    std::int32_t ExitCode() const;

private:
    void* handle_;
    std::uint32_t id_;
};

}  // namespace Tavelin::Orbisk::Launcher
