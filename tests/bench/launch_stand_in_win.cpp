// The payload of the launch benchmark (tools/bench-launch): the benchmark serves this program,
// padded with trailing bytes up to the payload's size (the loader maps only the sections, so the
// padding does not matter to Windows or Wine).
//
// It takes the performance counter as its first act, writes "<counter> <process id>" to the file
// named by ORBISK_LAUNCH_BENCH_RECORD (to a temporary name, then renamed, so the reader never sees
// half of it), signals the event named by ORBISK_LAUNCH_BENCH_STARTED and stays alive until the
// event named by ORBISK_LAUNCH_BENCH_END is set: the launcher gives the payload nothing but
// --host and --org-id, and passes its environment on. It must outlive the launcher's three-second
// wait, or the launcher reports an early exit instead of closing. It never waits longer than a
// minute, so a benchmark that died does not leave it behind. Without the environment it sleeps
// six seconds. Exit code 0; 3 when the record cannot be written.
//
// Only kernel32 calls, no C++ library: it should start as fast as a program can.

#include <windows.h>

namespace {

bool Environment(const wchar_t* name, wchar_t* value, DWORD size) {
    const DWORD length = GetEnvironmentVariableW(name, value, size);
    return length != 0 && length < size;
}

// The digits of a number, written into `out`; returns the end.
char* Decimal(unsigned long long value, char* out) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

bool WriteRecord(const wchar_t* path, long long counter) {
    wchar_t partial[MAX_PATH + 16];
    lstrcpynW(partial, path, MAX_PATH);
    lstrcatW(partial, L".partial");
    char text[64];
    char* end = Decimal(static_cast<unsigned long long>(counter), text);
    *end++ = ' ';
    end = Decimal(GetCurrentProcessId(), end);
    *end++ = '\n';
    const HANDLE file = CreateFileW(partial, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(end - text);
    const bool wrote = WriteFile(file, text, size, &written, nullptr) && written == size;
    CloseHandle(file);
    return wrote && MoveFileExW(partial, path, MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int wmain() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);

    wchar_t record[MAX_PATH];
    wchar_t started[MAX_PATH];
    wchar_t end[MAX_PATH];
    if (!Environment(L"ORBISK_LAUNCH_BENCH_RECORD", record, MAX_PATH)) {
        Sleep(6000);
        return 0;
    }
    if (!WriteRecord(record, counter.QuadPart)) return 3;
    if (Environment(L"ORBISK_LAUNCH_BENCH_STARTED", started, MAX_PATH)) {
        const HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, started);
        if (event != nullptr) {
            SetEvent(event);
            CloseHandle(event);
        }
    }
    const HANDLE stop =
        Environment(L"ORBISK_LAUNCH_BENCH_END", end, MAX_PATH) ? OpenEventW(SYNCHRONIZE, FALSE, end) : nullptr;
    if (stop == nullptr) {
        Sleep(6000);
        return 0;
    }
    WaitForSingleObject(stop, 60000);
    CloseHandle(stop);
    return 0;
}
