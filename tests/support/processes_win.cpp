/*
 * Checks and ends processes by id, opening each handle with only the rights its call needs and
 * closing it before returning.
 */
#include "tests/support/processes_win.hpp"

namespace Tavelin::Orbisk::Launcher::Testing {

bool ProcessRuns(DWORD processId) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (!process) return false;
    // A zero timeout only polls; WAIT_TIMEOUT means the process has not ended yet.
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

void EndProcess(DWORD processId, UINT exitCode) {
    if (const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId)) {
        TerminateProcess(process, exitCode);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
}

}  // namespace Tavelin::Orbisk::Launcher::Testing
