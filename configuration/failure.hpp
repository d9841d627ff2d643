#pragma once
// The launcher's failures. Every failure of the system's own carries a message and an optional
// inner cause and names its full type, so that a failure can be logged as one chain of
// "full name: message" texts, outermost first.

#include <exception>
#include <stop_token>
#include <string>
#include <utility>

namespace Tavelin::Orbisk::Launcher {

class LauncherException : public std::exception {
public:
    explicit LauncherException(std::string message, std::exception_ptr innerException = nullptr);

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }
    const std::exception_ptr& InnerException() const noexcept { return innerException_; }

    // The dotted full name of the type, for instance "Tavelin.Orbisk.Launcher.JsonReadException".
    virtual std::string FullTypeName() const;

private:
    std::string message_;
    std::exception_ptr innerException_;
};

// Declares a failure type deriving from `Base` that adds nothing but its own full name.
#define ORBISK_DECLARE_FAILURE(Name, Base)                                                     \
    class Name : public Base {                                                                 \
    public:                                                                                    \
        using Base::Base;                                                                      \
        std::string FullTypeName() const override { return "Tavelin.Orbisk.Launcher." #Name; } \
    }

// A cancellation: the run's token was cancelled while an operation waited.
ORBISK_DECLARE_FAILURE(OperationCanceledException, LauncherException);
// The cancellation that the run asked for, with the one text every such failure carries.
OperationCanceledException OperationCanceled();
// Throws OperationCanceled() once the token is cancelled.
void ThrowIfCancelled(const std::stop_token& token);
// A request that took longer than the HTTP client's request timeout. It is a cancellation that the
// run's token did not request, so the requests wrap it like any other failure of theirs.
ORBISK_DECLARE_FAILURE(RequestTimeoutException, OperationCanceledException);
// An operation that cannot be carried out in the current state.
ORBISK_DECLARE_FAILURE(InvalidOperationException, LauncherException);
// Data that failed a check of its content.
ORBISK_DECLARE_FAILURE(InvalidDataException, LauncherException);
// A text that is not a URI of the kind required; its message is the text.
ORBISK_DECLARE_FAILURE(UriFormatException, LauncherException);
// A document that the JSON mapping cannot read.
ORBISK_DECLARE_FAILURE(JsonReadException, LauncherException);

// A failure reported by Windows, with its error code and the system's message for it.
class Win32Exception : public LauncherException {
public:
    Win32Exception(unsigned long errorCode, std::string message)
        : LauncherException(std::move(message)), errorCode_(errorCode) {}
    unsigned long ErrorCode() const noexcept { return errorCode_; }
    std::string FullTypeName() const override { return "Tavelin.Orbisk.Launcher.Win32Exception"; }

private:
    unsigned long errorCode_;
};

// "full type name: message", then for each inner cause a line " ---> " and the cause's text.
std::string FailureFullText(const std::exception_ptr& failure);
std::string FailureFullText(const std::exception& failure);

// The message alone (what the user sees).
std::string FailureMessage(const std::exception_ptr& failure);
std::string FailureMessage(const std::exception& failure);

}  // namespace Tavelin::Orbisk::Launcher
