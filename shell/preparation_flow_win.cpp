// The preparation flow: one run from the opened window to a started payload, or to a failure the
// user can retry. It reaches the window only through Program::PostStatus and the window port.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client/http_client.hpp"
#include "client/orbisk_client.hpp"
#include "client/payload_process.hpp"
#include "configuration/command_line_win.hpp"
#include "configuration/failure.hpp"
#include "configuration/records.hpp"
#include "shell/program.hpp"

namespace Tavelin::Orbisk::Launcher {

namespace {

constexpr std::chrono::seconds kPayloadStartWait{3};
const std::string kLogSeparator = "\n로그: ";

void WithWindow(void (*operation)(WindowPort&)) {
    if (WindowPort* port = Program::Window.load()) operation(*port);
}

// Waits for `duration` unless the token is cancelled first, which ends the wait at once.
void Delay(std::chrono::milliseconds duration, const std::stop_token& token) {
    std::mutex lock;
    std::condition_variable_any wake;
    std::unique_lock held(lock);
    wake.wait_for(held, token, duration, [] { return false; });
    ThrowIfCancelled(token);
}

void PostFailure(const std::string& title, const std::string& message) {
    Program::PostStatus(title, message + kLogSeparator + Program::LogPath, 0);
    WithWindow([](WindowPort& window) { window.ShowRetryButton(true); });
}

void HandleFailure(const std::string& logPrefix, const std::string& title, const std::exception& failure) {
    Program::WriteLog(logPrefix + FailureFullText(failure));
    PostFailure(title, FailureMessage(failure));
}

struct WorkItem {
    std::stop_token token;
};

void CALLBACK RunWorkItem(PTP_CALLBACK_INSTANCE, void* context) {
    std::unique_ptr<WorkItem> item(static_cast<WorkItem*>(context));
    Program::PrepareWorkItem(std::move(item->token));
}

}  // namespace

void Program::BeginPrepare() {
    if (PreparingFlag.exchange(1) != 0) return;

    WithWindow([](WindowPort& window) {
        window.ShowRetryButton(false);
        window.ShowCancelButton(true);
    });

    // The old source is released, not cancelled: a token of the previous run that is still held
    // (its stall monitor) stays valid and can no longer be cancelled.
    ReplacePreparationCancellation();
    std::stop_token token = PreparationCancellation.get_token();

    {
        std::lock_guard held(StatusLock);
        LastStatusTime = std::chrono::system_clock::now();
        CurrentStage = std::string(InitialStage);
    }
    PostStatus(std::string(InitialStage), "서버 설정을 확인하는 중입니다.", 0);

    auto item = std::make_unique<WorkItem>(WorkItem{std::move(token)});
    if (TrySubmitThreadpoolCallback(RunWorkItem, item.get(), nullptr)) {
        item.release();
        return;
    }
    // No pool callback could be queued: a thread of its own does the same.
    std::thread([item = std::move(item)]() mutable { PrepareWorkItem(std::move(item->token)); }).detach();
}

void Program::CancelPrepare() {
    if (PreparingFlag.load() == 0) return;
    PreparationCancellation.request_stop();
    WithWindow([](WindowPort& window) { window.ShowCancelButton(false); });
    PostStatus("준비 취소됨", "다시 시도할 수 있습니다. 로그: " + LogPath, 0);
    WithWindow([](WindowPort& window) { window.ShowRetryButton(true); });
}

void Program::PrepareWorkItem(std::stop_token token) { PrepareOnBackgroundThread(std::move(token)); }

void Program::PostConfigurationDetail(const std::string& detail) {
    PostStatus(std::string(InitialStage), detail, 0);
}

void Program::PrepareOnBackgroundThread(std::stop_token token) {
    // Nobody waits for the monitor; its completion is dropped.
    try {
        (void)MonitorStallAsync(token, RunStallTiming);
    } catch (...) {
    }

    // Released when the run ends, by whatever path; releasing only closes the launcher's handle.
    std::unique_ptr<PayloadProcess> process;
    try {
        const auto options = LauncherOptions::Load(CommandLine ? CommandLine() : CommandLineArguments());
        const auto configuration =
            OrbiskClient::GetConfigurationAsync(*SharedHttpClient, options, token, PostConfigurationDetail);
        ThrowIfCancelled(token);

        const std::string payloadPath = OrbiskClient::GetOrDownloadPayloadAsync(
            *SharedHttpClient, options, configuration, PostStatus, token);
        ThrowIfCancelled(token);

        PostStatus("파일 준비 중", "캐시 파일과 실행 권한을 확인하는 중입니다.", 100);
        PostStatus("서버 연결 중", "오르비스크 본체를 시작하는 중입니다.", 100);
        process = OrbiskClient::StartPayload(payloadPath, configuration);
        WriteLog("Started payload. PID=" + std::to_string(process->Id()) + ", Path=" + payloadPath);

        Delay(kPayloadStartWait, token);

        if (process->HasExited()) {
            const std::string exitCode = std::to_string(process->ExitCode());
            WriteLog("Payload exited during startup. ExitCode=" + exitCode + ", Path=" + payloadPath);
            WriteRecentApplicationEvents();
            PostFailure("파일 준비 실패", "본체가 즉시 종료되었습니다. 종료 코드: " + exitCode);
        } else {
            WithWindow([](WindowPort& window) { window.RequestClose(); });
        }
    } catch (const OperationCanceledException&) {
        WriteLog("Orbisk preparation was cancelled by the user.");
    } catch (const OrbiskServerException& failure) {
        HandleFailure("Server connection failed: ", "서버 연결 실패", failure);
    } catch (const OrbiskPayloadException& failure) {
        HandleFailure("Payload preparation failed: ", "파일 준비 실패", failure);
    } catch (const std::exception& failure) {
        HandleFailure("Launcher failed: ", "파일 준비 실패", failure);
    } catch (...) {
        WriteLog("Launcher failed: unknown failure");
        PostFailure("파일 준비 실패", "unknown failure");
    }

    process.reset();
    WithWindow([](WindowPort& window) { window.ShowCancelButton(false); });
    PreparingFlag.store(0);
}

}  // namespace Tavelin::Orbisk::Launcher
