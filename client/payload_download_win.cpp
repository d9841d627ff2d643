// OrbiskClient::GetOrDownloadPayloadAsync: the payload from the per-user cache when its digest
// matches, otherwise streamed from the server into a temporary file beside its final place,
// verified and renamed into the cache.

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "client/http_client.hpp"
#include "client/orbisk_client.hpp"
#include "client/payload_download.hpp"
#include "client/win32_error_win.hpp"
#include "configuration/failure.hpp"
#include "configuration/unique_resource_win.hpp"
#include "configuration/win_text.hpp"

namespace Tavelin::Orbisk::Launcher {

namespace {

using namespace PayloadDownload;

std::wstring LocalApplicationDataFolder() {
    UniqueCoTaskMemory<wchar_t*> folder;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, folder.Put());
    if (FAILED(result)) throw Win32Failure(static_cast<DWORD>(result));
    return folder ? std::wstring(folder.Get()) : std::wstring();
}

bool IsFolder(const std::wstring& path) noexcept {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const std::wstring& path) noexcept {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// `base`, then each segment joined below it and created when missing; an existing folder is fine.
//
// The longest path a download uses, its temporary file, must stay within MAX_PATH: beyond it the
// file calls and process creation fail (under Wine, process creation even ends the launcher). So
// a version too long for that fails here, before any folder is made or anything downloaded, like
// a folder that cannot be created.
std::wstring CreateFolders(const std::wstring& base, const std::vector<std::string>& segments) {
    std::vector<std::wstring> levels;
    std::wstring path = base;
    for (const std::string& segment : segments) {
        path += L'\\';
        path += ToWide(segment);
        levels.push_back(path);
    }
    if (path.size() + 1 + TemporaryFileNameLength >= MAX_PATH) throw Win32Failure(ERROR_FILENAME_EXCED_RANGE);
    for (const std::wstring& level : levels) {
        if (!CreateDirectoryW(level.c_str(), nullptr)) {
            const DWORD error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS || !IsFolder(level)) throw Win32Failure(error);
        }
    }
    return path;
}

std::string NewTemporaryFileName() {
    GUID guid{};
    const HRESULT result = CoCreateGuid(&guid);
    if (FAILED(result)) throw Win32Failure(static_cast<DWORD>(result));
    // The bytes in the order of the GUID's text form: the three leading fields big-endian.
    std::array<std::uint8_t, 16> bytes{};
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(guid.Data1 >> (24 - 8 * i));
    for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<std::uint8_t>(guid.Data2 >> (8 - 8 * i));
    for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<std::uint8_t>(guid.Data3 >> (8 - 8 * i));
    std::memcpy(bytes.data() + 8, guid.Data4, sizeof guid.Data4);
    return TemporaryFileName(bytes);
}

// The temporary download file: created new, written only, shared with no one, with a write
// buffer of one chunk so that short reads from the network still reach the disk in large writes.
class TemporaryFileWriter {
public:
    TemporaryFileWriter() = default;
    TemporaryFileWriter(const TemporaryFileWriter&) = delete;
    TemporaryFileWriter& operator=(const TemporaryFileWriter&) = delete;
    ~TemporaryFileWriter() { Abandon(); }

    // Fails when a file of that name exists already.
    void Create(const std::wstring& path) {
        file_.Reset(CreateFileW(path.c_str(), GENERIC_WRITE, 0 /* shared with no one */, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!file_) throw LastWin32Failure();
        created_ = true;
        buffer_ = std::make_unique<std::byte[]>(ChunkSize);
    }

    bool Created() const noexcept { return created_; }

    void Write(std::span<const std::byte> data, const std::stop_token& token) {
        ThrowIfCancelled(token);
        while (!data.empty()) {
            if (used_ == 0 && data.size() >= ChunkSize) {
                // A whole chunk goes to the disk as it is.
                WriteAll(data.first(ChunkSize), token);
                data = data.subspan(ChunkSize);
                continue;
            }
            const std::size_t count = std::min(ChunkSize - used_, data.size());
            std::memcpy(buffer_.get() + used_, data.data(), count);
            used_ += count;
            data = data.subspan(count);
            if (used_ == ChunkSize) Flush(token);
        }
    }

    // Writes out the buffered bytes and closes the file. Past the last read the download no
    // longer looks at the token: a complete body is verified and stored.
    void Close() {
        Flush(std::stop_token());
        if (!file_.Reset()) throw LastWin32Failure();
    }

    // Closes the file without writing out the buffer (after a failure, when the file is deleted
    // anyway). The error code of a failed close, or 0.
    DWORD Abandon() noexcept { return file_.Reset() ? 0 : GetLastError(); }

private:
    void Flush(const std::stop_token& token) {
        if (used_ == 0) return;
        WriteAll(std::span<const std::byte>(buffer_.get(), used_), token);
        used_ = 0;
    }

    void WriteAll(std::span<const std::byte> data, const std::stop_token& token) {
        ThrowIfCancelled(token);
        while (!data.empty()) {
            DWORD written = 0;
            if (!WriteFile(file_.Get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
                throw LastWin32Failure();
            }
            data = data.subspan(written);
        }
    }

    UniqueFile file_;
    bool created_ = false;
    std::unique_ptr<std::byte[]> buffer_;
    std::size_t used_ = 0;
};

void Report(const OrbiskClient::ProgressReport& progress, std::string_view stage, const std::string& detail,
            int percent) {
    if (progress) progress(std::string(stage), detail, percent);
}

// The download step: request, stream into the temporary file, verify, move. Whatever it opened is
// closed before a failure leaves it: the file, then the response.
void DownloadIntoCache(HttpClient& client, const std::string& address, const std::wstring& temporaryPath,
                       const std::wstring& payloadPath, const OptionalText& expectedDigest, TemporaryFileWriter& file,
                       const OrbiskClient::ProgressReport& progress, const std::stop_token& token) {
    std::unique_ptr<HttpResponse> response;
    try {
        response = client.GetStreamed(address, token);
        response->EnsureSuccessStatusCode();
        const std::optional<std::int64_t> announcedLength = response->ContentLength();

        file.Create(temporaryPath);
        const auto buffer = std::make_unique<std::byte[]>(ChunkSize);
        const std::string downloading(DownloadingStage);  // once, not for every chunk
        std::int64_t bytesReceived = 0;
        for (;;) {
            const std::size_t chunkLength = response->ReadBody(std::span<std::byte>(buffer.get(), ChunkSize), token);
            if (chunkLength == 0) break;
            file.Write(std::span<const std::byte>(buffer.get(), chunkLength), token);
            bytesReceived += static_cast<std::int64_t>(chunkLength);
            if (progress) {
                progress(downloading, ProgressDetail(bytesReceived, announcedLength),
                         Percent(bytesReceived, announcedLength));
            }
        }
        file.Close();
        response.reset();
    } catch (...) {
        const DWORD closeError = file.Abandon();
        response.reset();
        if (closeError != 0) throw Win32Failure(closeError);
        throw;
    }

    if (!OrbiskClient::HasSha256Async(FromWide(temporaryPath), expectedDigest)) {
        throw OrbiskPayloadException(std::string(DigestFailedMessage));
    }
    // Both lie in the cache folder: a rename, which replaces the cached file.
    if (!MoveFileExW(temporaryPath.c_str(), payloadPath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        throw LastWin32Failure();
    }
    Report(progress, PreparingStage, std::string(SavedToCacheDetail), 100);
}

// Deletes this call's temporary file when it is still there, whatever ended the download.
class TemporaryFileCleanup {
public:
    TemporaryFileCleanup(const std::wstring& path, const TemporaryFileWriter& file) : path_(path), file_(file) {}
    ~TemporaryFileCleanup() {
        if (file_.Created() && IsFile(path_)) DeleteFileW(path_.c_str());
    }

private:
    const std::wstring& path_;
    const TemporaryFileWriter& file_;
};

}  // namespace

std::string OrbiskClient::GetOrDownloadPayloadAsync(HttpClient& client, const LauncherOptions& options,
                                                    const OrbiskConfiguration& configuration,
                                                    const ProgressReport& progress, std::stop_token token) {
    const std::wstring cacheFolder =
        CreateFolders(LocalApplicationDataFolder(), CacheFolderSegments(options, configuration));
    const std::wstring payloadPath = cacheFolder + L'\\' + ToWide(PayloadFileName);
    const std::string result = FromWide(payloadPath);

    if (IsFile(payloadPath) && HasSha256Async(result, configuration.Sha256())) {
        Report(progress, PreparingStage, std::string(CacheVerifiedDetail), 100);
        return result;
    }

    Report(progress, DownloadingStage, std::string(PreparingDownloadDetail), 0);
    const std::string address = DownloadAddress(options.ServerUrl(), configuration.PayloadUrl());
    const std::wstring temporaryPath = cacheFolder + L'\\' + ToWide(NewTemporaryFileName());

    TemporaryFileWriter file;
    const TemporaryFileCleanup cleanup(temporaryPath, file);
    try {
        DownloadIntoCache(client, address, temporaryPath, payloadPath, configuration.Sha256(), file, progress, token);
    } catch (const OrbiskPayloadException&) {
        throw;
    } catch (const OperationCanceledException&) {
        // A cancellation that the run asked for passes; the request timeout is a failure.
        if (token.stop_requested()) throw;
        throw OrbiskPayloadException(std::string(DownloadFailedMessage), std::current_exception());
    } catch (...) {
        throw OrbiskPayloadException(std::string(DownloadFailedMessage), std::current_exception());
    }
    return result;
}

}  // namespace Tavelin::Orbisk::Launcher
