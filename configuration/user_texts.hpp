#pragma once
// Every text of the launcher's own that the user can see, grouped by where it shows. The window
// has two labels: the status label shows a stage (a title), the detail label below it the detail
// of that stage; a failure shows its title and its message the same way. Log entries are English
// and stay with the code that writes them. A failure's message may also come from the system (a
// Windows error text) or quote the server's answer; those are not listed here.
//
// The texts are UTF-8, except those the window is created with, which go to the window system as
// they are and so are UTF-16.

#include <string>
#include <string_view>

namespace Tavelin::Orbisk::Launcher::UserTexts {

// ===================================================================== the window as it opens ==

inline constexpr wchar_t WindowTitle[] = L"Tavelin 오르비스크";
inline constexpr wchar_t OpeningStatus[] = L"오르비스크 준비 중";
// The same text as CheckingServerDetail, which every run posts first.
inline constexpr wchar_t OpeningDetail[] = L"서버 설정을 확인하는 중입니다.";
inline constexpr wchar_t RetryButtonText[] = L"다시 시도";
inline constexpr wchar_t CancelButtonText[] = L"취소";

// ========================================================= stages (the status label's title) ==

// Shown at the start of every run, and while the server's settings are requested.
inline constexpr std::string_view InitialStage = "구성요소 확인 중";
// The cached payload is checked or saved, and the cache and its rights are looked at.
inline constexpr std::string_view PreparingStage = "파일 준비 중";
// The payload is downloaded.
inline constexpr std::string_view DownloadingStage = "필요한 파일 다운로드 중";
// The payload is started.
inline constexpr std::string_view ConnectingStage = "서버 연결 중";
// The user pressed Cancel.
inline constexpr std::string_view CancelledStage = "준비 취소됨";
// No status post for 30 seconds (the stall monitor).
inline constexpr std::string_view StallTitle = "진행이 멈췄습니다.";
// A failure of the configuration request.
inline constexpr std::string_view ServerFailureTitle = "서버 연결 실패";
// Any other failure: of the payload, its start, or the launcher itself.
inline constexpr std::string_view PayloadFailureTitle = "파일 준비 실패";

// ============================================================ progress (the detail label) ==

// Under InitialStage.
inline constexpr std::string_view CheckingServerDetail = "서버 설정을 확인하는 중입니다.";
inline constexpr std::string_view RequestingDetail = "서버 설정을 요청하는 중입니다.";
// Under PreparingStage.
inline constexpr std::string_view CacheVerifiedDetail = "캐시된 본체를 확인했습니다.";
inline constexpr std::string_view SavedToCacheDetail = "다운로드 파일을 캐시에 저장했습니다.";
inline constexpr std::string_view CheckingCacheDetail = "캐시 파일과 실행 권한을 확인하는 중입니다.";
// Under DownloadingStage: first PreparingDownloadDetail, then for each chunk either
// "1.5 MB / 3.0 MB (50%)" when the length is known (PayloadDownload::ProgressDetail), or
// DownloadedDetail with the bytes so far ("195.3 KB").
inline constexpr std::string_view PreparingDownloadDetail = "다운로드를 준비하는 중입니다.";
inline std::string DownloadedDetail(std::string_view bytes) { return std::string(bytes).append(" 다운로드됨"); }
// Under ConnectingStage.
inline constexpr std::string_view StartingPayloadDetail = "오르비스크 본체를 시작하는 중입니다.";

// ===================================================== cancel and stall (the detail label) ==

// Between a detail's last sentence and the log file's path.
inline constexpr std::string_view LogSeparator = " 로그: ";

// Under CancelledStage.
inline std::string CancelledDetail(std::string_view logPath) {
    return std::string("다시 시도할 수 있습니다.").append(LogSeparator).append(logPath);
}

// Under StallTitle, naming the stage of the last status post, e.g.
// "현재 단계: 구성요소 확인 중. 진행이 30초 이상 없습니다. 로그: C:\...\launcher.log".
inline std::string StallDetail(std::string_view stage, std::string_view logPath) {
    std::string detail("현재 단계: ");
    detail.append(stage).append(". 진행이 30초 이상 없습니다.").append(LogSeparator).append(logPath);
    return detail;
}

// ========================================================== failures (the detail label) ==

// Under ServerFailureTitle.
inline constexpr std::string_view InvalidServerUrlMessage = "Launcher 서버 주소가 올바르지 않습니다.";
inline constexpr std::string_view RequestFailedMessage = "서버 설정을 가져오지 못했습니다.";
inline constexpr std::string_view UnreadableAnswerMessage = "서버 설정 응답을 해석하지 못했습니다.";
inline constexpr std::string_view InvalidConfigurationMessage = "서버가 유효하지 않은 Orbisk 설정을 반환했습니다.";
// Under PayloadFailureTitle.
inline constexpr std::string_view DigestFailedMessage = "다운로드한 본체의 SHA-256 검증에 실패했습니다.";
inline constexpr std::string_view DownloadFailedMessage = "필요한 파일을 다운로드하거나 캐시하지 못했습니다.";
inline constexpr std::string_view PayloadNotStartedMessage = "Orbisk 본체 프로세스를 시작하지 못했습니다.";
// The payload ended within its first 3 seconds.
inline std::string PayloadExitedMessage(std::string_view exitCode) {
    return std::string("본체가 즉시 종료되었습니다. 종료 코드: ").append(exitCode);
}
// A failure that is no exception of a known kind.
inline constexpr std::string_view UnknownFailureMessage = "unknown failure";

// The detail of every failure: its message, then the log file's path on a line of its own.
inline std::string FailureDetail(std::string_view message, std::string_view logPath) {
    return std::string(message).append("\n로그: ").append(logPath);
}

}  // namespace Tavelin::Orbisk::Launcher::UserTexts
