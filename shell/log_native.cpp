// The launcher log on the host build, where the portable shell code is tested: the same entries,
// appended with the C++ library. There is no Windows event log here.

#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "shell/log.hpp"
#include "shell/log_format.hpp"
#include "shell/program_state.hpp"

namespace Tavelin::Orbisk::Launcher {

namespace {

std::string TimeStampNow() {
    const auto now = std::chrono::system_clock::now();
    const auto ticks =
        std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(now.time_since_epoch())
            .count();
    const time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(now));
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr) throw std::system_error(errno, std::generic_category());
    const LogFormat::LocalDateTime date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                        local.tm_hour,        local.tm_min,     local.tm_sec};
    const long long fraction = ((ticks % 10000000) + 10000000) % 10000000;
    return LogFormat::TimeStamp(date, static_cast<std::uint32_t>(fraction), static_cast<int>(local.tm_gmtoff / 60));
}

}  // namespace

void Program::WriteLog(const std::string& message) noexcept {
    try {
        std::lock_guard lock(LogLock);
        const std::filesystem::path path(LogPath);
        if (path.has_parent_path()) {
            std::error_code error;
            std::filesystem::create_directories(path.parent_path(), error);
            if (error) return;
        }
        const std::string entry = LogFormat::Entry(TimeStampNow(), message);
        std::ofstream file(path, std::ios::binary | std::ios::app);
        if (!file) return;
        file.write(entry.data(), static_cast<std::streamsize>(entry.size()));
    } catch (...) {
        // An entry that cannot be written is dropped; the caller goes on as if it had been.
    }
}

void Program::WriteRecentApplicationEvents() noexcept {
    WriteLog("Unable to read Windows Application event log: there is no Windows event log on this system");
}

}  // namespace Tavelin::Orbisk::Launcher
