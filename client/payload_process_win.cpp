#include "client/payload_process.hpp"

#include <windows.h>

#include "client/win32_error_win.hpp"
#include "configuration/failure.hpp"

namespace Tavelin::Orbisk::Launcher {

PayloadProcess::~PayloadProcess() {
    if (handle_ != nullptr) CloseHandle(handle_);
}

bool PayloadProcess::HasExited() const {
    const DWORD state = WaitForSingleObject(handle_, 0);
    if (state == WAIT_OBJECT_0) return true;
    if (state == WAIT_TIMEOUT) return false;
    throw LastWin32Failure();
}

std::int32_t PayloadProcess::ExitCode() const {
    // STILL_ACTIVE is also a valid exit status, so the handle's state decides, not the code.
    if (!HasExited()) throw InvalidOperationException("Process must exit before requested information can be determined.");
    DWORD code = 0;
    if (!GetExitCodeProcess(handle_, &code)) throw LastWin32Failure();
    return static_cast<std::int32_t>(code);
}

}  // namespace Tavelin::Orbisk::Launcher
