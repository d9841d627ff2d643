#include "client/payload_process_win.hpp"

#include <windows.h>

#include "client/win32_error_win.hpp"
#include "configuration/failure.hpp"

namespace Tavelin::Orbisk::Launcher {

bool Win32PayloadProcess::HasExited() const {
    const DWORD state = WaitForSingleObject(process_.Get(), 0);  // a timeout of 0 only looks
    if (state == WAIT_OBJECT_0) return true;
    if (state == WAIT_TIMEOUT) return false;
    throw LastWin32Failure();
}

std::int32_t Win32PayloadProcess::ExitCode() const {
    // STILL_ACTIVE is also a valid exit status, so the handle's state decides, not the code.
    if (!HasExited()) {
        throw InvalidOperationException("Process must exit before requested information can be determined.");
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.Get(), &code)) throw LastWin32Failure();
    return static_cast<std::int32_t>(code);
}

}  // namespace Tavelin::Orbisk::Launcher
