// The preparation flow: one run from the opened window to a started payload, or to a failure the
// user can retry. It reaches the window only through Program::PostStatus and the window port.

#include "shell/preparation_flow_win.hpp"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "client/http_client.hpp"
#include "client/orbisk_client.hpp"
#include "client/payload_process.hpp"
#include "configuration/command_line_win.hpp"
#include "configuration/failure.hpp"
#include "configuration/records.hpp"
#include "configuration/user_texts.hpp"
#include "shell/log.hpp"
#include "shell/program_state.hpp"
#include "shell/stall_monitor.hpp"

namespace Tavelin::Orbisk::Launcher {

namespace {

constexpr std::chrono::seconds kPayloadStartWait{3};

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

// The failure's texts are stored before Retry is shown and posted after it, so that the window
// shows them in one update with Retry: never the failure without Retry, nor Retry beside the
// texts of an earlier post.
void PostFailure(std::string_view title, std::string_view message) {
    const auto now = std::chrono::system_clock::now();
    {
        std::lock_guard lock(Program::StatusLock);
        Program::StoreStatusLocked(std::string(title), UserTexts::FailureDetail(message, Program::LogPath), 0, now);
    }
    WithWindow([](WindowPort& window) { window.ShowRetryButton(true); });
    Program::PostStatusMessages(0);
}

void HandleFailure(const std::string& logPrefix, std::string_view title, const std::exception& failure) {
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
        CurrentStage = UserTexts::InitialStage;
    }
    PostStatus(std::string(UserTexts::InitialStage), std::string(UserTexts::CheckingServerDetail), 0);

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
    PostStatus(std::string(UserTexts::CancelledStage), UserTexts::CancelledDetail(LogPath), 0);
    WithWindow([](WindowPort& window) { window.ShowRetryButton(true); });
}

void Program::PrepareWorkItem(std::stop_token token) { PrepareOnBackgroundThread(std::move(token)); }

void Program::PostConfigurationDetail(const std::string& detail) {
    PostStatus(std::string(UserTexts::InitialStage), detail, 0);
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

        const std::string payloadPath =
            OrbiskClient::GetOrDownloadPayloadAsync(*SharedHttpClient, options, configuration, PostStatus, token);
        ThrowIfCancelled(token);

        PostStatus(std::string(UserTexts::PreparingStage), std::string(UserTexts::CheckingCacheDetail), 100);
        PostStatus(std::string(UserTexts::ConnectingStage), std::string(UserTexts::StartingPayloadDetail), 100);
        process = OrbiskClient::StartPayload(payloadPath, configuration);
        WriteLog("Started payload. PID=" + std::to_string(process->Id()) + ", Path=" + payloadPath);

        Delay(kPayloadStartWait, token);

        if (process->HasExited()) {
            const std::string exitCode = std::to_string(process->ExitCode());
            WriteLog("Payload exited during startup. ExitCode=" + exitCode + ", Path=" + payloadPath);
            WriteRecentApplicationEvents();
            PostFailure(UserTexts::PayloadFailureTitle, UserTexts::PayloadExitedMessage(exitCode));
        } else {
            WithWindow([](WindowPort& window) { window.RequestClose(); });
        }
    } catch (const OperationCanceledException&) {
        WriteLog("Orbisk preparation was cancelled by the user.");
    } catch (const OrbiskServerException& failure) {
        HandleFailure("Server connection failed: ", UserTexts::ServerFailureTitle, failure);
    } catch (const OrbiskPayloadException& failure) {
        HandleFailure("Payload preparation failed: ", UserTexts::PayloadFailureTitle, failure);
    } catch (const std::exception& failure) {
        HandleFailure("Launcher failed: ", UserTexts::PayloadFailureTitle, failure);
    } catch (...) {
        WriteLog("Launcher failed: unknown failure");
        PostFailure(UserTexts::PayloadFailureTitle, UserTexts::UnknownFailureMessage);
    }

    process.reset();
    WithWindow([](WindowPort& window) { window.ShowCancelButton(false); });
    PreparingFlag.store(0);
}

}  // namespace Tavelin::Orbisk::Launcher
