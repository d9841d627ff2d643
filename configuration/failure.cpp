/*
 * These are the launcher's exception base and the helpers that turn any caught failure into text.
 * FailureFullText follows a LauncherException's chain of inner causes recursively and writes each
 * as its full type name and message. Other std::exception types fall back to their RTTI name,
 * demangled under GCC-compatible compilers. The exception_ptr overloads rethrow the pointer to
 * recover the object. Both families give an empty string for a null pointer and "unknown failure"
 * for a thrown value that is not a std::exception.
 */
#include "configuration/failure.hpp"

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <utility>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace Tavelin::Orbisk::Launcher {

LauncherException::LauncherException(std::string message, std::exception_ptr innerException)
    : message_(std::move(message)), innerException_(std::move(innerException)) {}

std::string LauncherException::FullTypeName() const { return "Tavelin.Orbisk.Launcher.LauncherException"; }

OperationCanceledException OperationCanceled() { return OperationCanceledException("The operation was canceled."); }

void ThrowIfCancelled(const std::stop_token& token) {
    if (token.stop_requested()) throw OperationCanceled();
}

namespace {

// typeid applied to a reference to a polymorphic type gives its dynamic type, so the derived
// class's name is reported rather than std::exception.
std::string TypeNameOf(const std::exception& failure) {
    const char* mangled = typeid(failure).name();
#if defined(__GNUG__)
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. On failure
    // it sets a nonzero status, and the mangled name is returned unchanged.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    if (status == 0 && demangled) return demangled.get();
#endif
    return mangled;
}

}  // namespace

std::string FailureFullText(const std::exception& failure) {
    if (const auto* own = dynamic_cast<const LauncherException*>(&failure)) {
        std::string text = own->FullTypeName() + ": " + own->Message();
        // The recursion stops at the first cause that has no inner exception, or at a cause that
        // is not a LauncherException.
        if (own->InnerException()) text += "\n ---> " + FailureFullText(own->InnerException());
        return text;
    }
    return TypeNameOf(failure) + ": " + failure.what();
}

std::string FailureFullText(const std::exception_ptr& failure) {
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& caught) {
        return FailureFullText(caught);
    } catch (...) {
        return "unknown failure";
    }
}

std::string FailureMessage(const std::exception& failure) {
    if (const auto* own = dynamic_cast<const LauncherException*>(&failure)) return own->Message();
    return failure.what();
}

std::string FailureMessage(const std::exception_ptr& failure) {
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& caught) {
        return FailureMessage(caught);
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace Tavelin::Orbisk::Launcher
