// OrbiskClient::StartPayload: the payload as a process of its own, created directly (no shell),
// in its own folder, with the launcher's environment, streams and user.

#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/command_line_quoting.hpp"
#include "client/orbisk_client.hpp"
#include "client/payload_process_win.hpp"
#include "client/win32_error_win.hpp"
#include "configuration/unique_resource_win.hpp"
#include "configuration/user_texts.hpp"
#include "configuration/win_text.hpp"

namespace Tavelin::Orbisk::Launcher {

std::unique_ptr<PayloadProcess> OrbiskClient::StartPayload(const std::string& payloadPath,
                                                           const OrbiskConfiguration& configuration) {
    const std::wstring program = ToWide(payloadPath);
    const std::wstring::size_type separator = program.find_last_of(L"\\/");
    const std::wstring folder = separator == std::wstring::npos ? std::wstring() : program.substr(0, separator);

    // CreateProcessW may write into the command line, so it gets a buffer of its own.
    const std::wstring text = ToWide(
        CommandLineQuoting::PayloadCommandLine(payloadPath, configuration.ServerUrl(), configuration.OrganizationId()));
    std::vector<wchar_t> commandLine(text.begin(), text.end());
    commandLine.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    // No handle of the launcher's is inherited: the payload gets nothing but its command line.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &created)) {
        const DWORD error = GetLastError();
        throw Win32Failure(error, {payloadPath});  // "%1 is not a valid Win32 application." names the file
    }
    UniqueHandle process(created.hProcess);
    UniqueHandle(created.hThread).Reset();  // the launcher has no use for the payload's first thread
    if (!process) throw InvalidOperationException(std::string(UserTexts::PayloadNotStartedMessage));
    return std::make_unique<Win32PayloadProcess>(std::move(process), created.dwProcessId);
}

}  // namespace Tavelin::Orbisk::Launcher
