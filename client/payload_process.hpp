#pragma once
// A started payload process, as the preparation flow sees it: its id, whether it has ended, and
// its exit code. Owning it owns only the launcher's handle on the process: releasing it neither
// waits for the payload nor ends it. Portable, so that the handle's type stays in the Windows
// implementation (payload_process_win.hpp).

#include <cstdint>

namespace Tavelin::Orbisk::Launcher {

class PayloadProcess {
public:
    virtual ~PayloadProcess() = default;
    PayloadProcess(const PayloadProcess&) = delete;
    PayloadProcess& operator=(const PayloadProcess&) = delete;

    virtual std::uint32_t Id() const noexcept = 0;

    // Whether the process has ended; never waits.
    virtual bool HasExited() const = 0;

    // The system's 32-bit exit status read as a signed number (0xC0000135 gives -1073741515).
    // Throws InvalidOperationException while the process runs.
    virtual std::int32_t ExitCode() const = 0;

protected:
    PayloadProcess() = default;
};

}  // namespace Tavelin::Orbisk::Launcher
