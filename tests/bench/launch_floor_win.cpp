// The floor of the launch benchmark (tools/bench-launch): the least a program can do to get from
// its own start to a running, verified payload, so that the launcher is timed against it as a
// whole process, from creation to the payload's start.
//
//   orbisk_launch_floor cold PAYLOAD_URL FOLDER SHA256 HOST ORG_ID
//       a WinHTTP GET of the URL in 64 KiB reads into one file in FOLDER, a CNG SHA-256 of that
//       file, a rename to FOLDER\Kaldero_Desktop.exe and a CreateProcessW of it;
//   orbisk_launch_floor cold-hand-off PAYLOAD_URL FOLDER SHA256 HOST ORG_ID
//       the same, but every WinHTTP read runs on a second thread that hands each 64 KiB chunk to the
//       first, which copies it out and writes it: the least a program pays when it must stay able
//       to give up a read at once under Wine, where closing a request handle does not end a
//       pending WinHttpReadData (shown for information, it is no target);
//   orbisk_launch_floor warm FOLDER SHA256 HOST ORG_ID
//       the CNG SHA-256 of FOLDER\Kaldero_Desktop.exe and a CreateProcessW of it.
//
// The payload gets the launcher's arguments (--host HOST --org-id ORG_ID) and FOLDER as its
// working folder. The hash reads the file in 64 KiB pieces, as the launcher's does and as the
// floor of tools/bench-payload does. Exit code 0 once the payload is started; 2 on wrong arguments, 3 on
// a download failure, 4 when the digest differs, 5 when the rename fails, 6 when the start fails.
// No window, no configuration request, no log, no C++ library.

#include <windows.h>
#include <bcrypt.h>
#include <winhttp.h>

#include <cwchar>

namespace {

constexpr DWORD kChunk = 65536;

// The reads of the cold-hand-off mode: the reader thread reads one chunk each time it is asked.
struct HandOff {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE asked = CONDITION_VARIABLE_INIT;
    CONDITION_VARIABLE delivered = CONDITION_VARIABLE_INIT;
    HINTERNET request = nullptr;
    unsigned char buffer[kChunk];
    bool wanted = false;
    bool ready = false;
    bool failed = false;
    DWORD read = 0;
};

DWORD WINAPI HandOffReader(void* parameter) {
    HandOff& handOff = *static_cast<HandOff*>(parameter);
    AcquireSRWLockExclusive(&handOff.lock);
    for (;;) {
        while (!handOff.wanted) SleepConditionVariableSRW(&handOff.asked, &handOff.lock, INFINITE, 0);
        handOff.wanted = false;
        ReleaseSRWLockExclusive(&handOff.lock);
        DWORD read = 0;
        const bool ok = WinHttpReadData(handOff.request, handOff.buffer, kChunk, &read);
        AcquireSRWLockExclusive(&handOff.lock);
        handOff.read = read;
        handOff.failed = !ok;
        handOff.ready = true;
        WakeConditionVariable(&handOff.delivered);
        if (!ok || read == 0) break;
    }
    ReleaseSRWLockExclusive(&handOff.lock);
    return 0;
}

// One chunk through the reader thread, copied into `buffer`; false when the read failed.
bool ReadHandedOff(HandOff& handOff, void* buffer, DWORD& read) {
    AcquireSRWLockExclusive(&handOff.lock);
    handOff.ready = false;
    handOff.wanted = true;
    WakeConditionVariable(&handOff.asked);
    while (!handOff.ready) SleepConditionVariableSRW(&handOff.delivered, &handOff.lock, INFINITE, 0);
    read = handOff.read;
    const bool ok = !handOff.failed;
    ReleaseSRWLockExclusive(&handOff.lock);
    CopyMemory(buffer, handOff.buffer, read);
    return ok;
}

bool Download(const wchar_t* url, const wchar_t* path, bool handOffReads) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    wchar_t host[256];
    wchar_t object[2048];
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = object;
    parts.dwUrlPathLength = 2048;
    if (!WinHttpCrackUrl(url, 0, 0, &parts)) return false;

    HINTERNET session =
        WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) {
        session =
            WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (session == nullptr) return false;
    // The body may take as long as it takes.
    WinHttpSetTimeouts(session, 0, 0, 0, 0);
    const HINTERNET connection = WinHttpConnect(session, host, parts.nPort, 0);
    const HINTERNET request =
        connection != nullptr
            ? WinHttpOpenRequest(connection, L"GET", object, nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                 parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)
            : nullptr;
    bool done = request != nullptr &&
                WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
                WinHttpReceiveResponse(request, nullptr);
    if (done) {
        DWORD status = 0;
        DWORD size = sizeof status;
        done = WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) &&
               status == 200;
    }
    const HANDLE file = done ? CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)
                             : INVALID_HANDLE_VALUE;
    done = file != INVALID_HANDLE_VALUE;
    void* const buffer = done ? VirtualAlloc(nullptr, kChunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE) : nullptr;
    static HandOff handOffState;  // one download per process
    HandOff* const handOff = done && handOffReads ? &handOffState : nullptr;
    HANDLE reader = nullptr;
    if (handOff != nullptr) {
        handOff->request = request;
        reader = CreateThread(nullptr, 0, HandOffReader, handOff, 0, nullptr);
        if (reader == nullptr) done = false;
    }
    while (done && buffer != nullptr) {
        DWORD read = 0;
        const bool ok = handOff != nullptr ? ReadHandedOff(*handOff, buffer, read)
                                           : WinHttpReadData(request, buffer, kChunk, &read) != FALSE;
        if (!ok) {
            done = false;
            break;
        }
        if (read == 0) break;
        DWORD written = 0;
        done = WriteFile(file, buffer, read, &written, nullptr) && written == read;
    }
    if (reader != nullptr) {
        // The reader ends after the last read (an empty or failed one); a write failure before
        // that leaves it waiting, and the process ends anyway.
        if (done) WaitForSingleObject(reader, INFINITE);
        CloseHandle(reader);
    }
    if (buffer != nullptr) VirtualFree(buffer, 0, MEM_RELEASE);
    if (file != INVALID_HANDLE_VALUE && !CloseHandle(file)) done = false;
    if (request != nullptr) WinHttpCloseHandle(request);
    if (connection != nullptr) WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
    return done;
}

// Upper-case hexadecimal SHA-256 of the file; false when it cannot be read.
bool Sha256(const wchar_t* path, wchar_t* hex) {
    const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool done = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 &&
                BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
    unsigned char buffer[65536];  // the launcher reads the same pieces
    while (done) {
        DWORD read = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) done = false;
        if (!done || read == 0) break;
        done = BCryptHashData(hash, buffer, read, 0) >= 0;
    }
    unsigned char digest[32];
    if (done) done = BCryptFinishHash(hash, digest, sizeof digest, 0) >= 0;
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    CloseHandle(file);
    static constexpr wchar_t digits[] = L"0123456789ABCDEF";
    for (int i = 0; done && i < 32; ++i) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 15];
    }
    hex[64] = L'\0';
    return done;
}

bool Start(const wchar_t* program, const wchar_t* folder, const wchar_t* host, const wchar_t* organization) {
    // The values here never hold quotes or end in a backslash, so plain quoting is the standard one.
    const size_t length = wcslen(program) + wcslen(host) + wcslen(organization) + 32;
    wchar_t* const commandLine = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, length * sizeof(wchar_t)));
    if (commandLine == nullptr) return false;
    swprintf(commandLine, length, L"\"%ls\" --host \"%ls\" --org-id \"%ls\"", program, host, organization);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const bool started =
        CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &process);
    HeapFree(GetProcessHeap(), 0, commandLine);
    if (!started) return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool handOff = argc == 7 && lstrcmpW(argv[1], L"cold-hand-off") == 0;
    const bool cold = handOff || (argc == 7 && lstrcmpW(argv[1], L"cold") == 0);
    const bool warm = argc == 6 && lstrcmpW(argv[1], L"warm") == 0;
    if (!cold && !warm) return 2;
    const wchar_t* const folder = argv[cold ? 3 : 2];
    const wchar_t* const digest = argv[cold ? 4 : 3];
    const wchar_t* const host = argv[cold ? 5 : 4];
    const wchar_t* const organization = argv[cold ? 6 : 5];

    wchar_t payload[MAX_PATH];
    swprintf(payload, MAX_PATH, L"%ls\\Kaldero_Desktop.exe", folder);
    wchar_t hex[65];
    if (cold) {
        CreateDirectoryW(folder, nullptr);
        wchar_t temporary[MAX_PATH];
        swprintf(temporary, MAX_PATH, L"%ls\\floor-%lu.tmp", folder, GetCurrentProcessId());
        if (!Download(argv[2], temporary, handOff)) return 3;
        if (!Sha256(temporary, hex) || lstrcmpiW(hex, digest) != 0) return 4;
        if (!MoveFileExW(temporary, payload, MOVEFILE_REPLACE_EXISTING)) return 5;
    } else if (!Sha256(payload, hex) || lstrcmpiW(hex, digest) != 0) {
        return 4;
    }
    return Start(payload, folder, host, organization) ? 0 : 6;
}
