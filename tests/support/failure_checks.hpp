#pragma once
// Checks of what a call throws: that it is a failure of the expected type, and then whatever the
// test looks at in it (its message, its status, its cause).

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>

#include "configuration/failure.hpp"

namespace Tavelin::Orbisk::Launcher::Testing {

// What `call` throws; null when it returns.
inline std::exception_ptr FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The failure that `failure` holds as a `Failure`; null when it holds none or one of another type.
// The pointer is valid while `failure` lives.
template <class Failure>
const Failure* FailureAs(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const Failure& caught) {
        return &caught;  // the exception object lives as long as `failure`
    } catch (...) {
    }
    return nullptr;
}

// A copy of the `Failure` that `call` throws. Anything else fails the test and throws on, so that
// nothing after it looks at a failure that is not there.
template <class Failure>
Failure CaughtFrom(const std::function<void()>& call) {
    try {
        call();
    } catch (const Failure& failure) {
        return failure;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected failure: " << FailureFullText(other);
        throw;
    }
    ADD_FAILURE() << "no failure";
    throw std::logic_error("no failure");
}

// Hands the `Failure` that `call` throws to `check`. A call that returns fails the test, which goes
// on (with the next case of a table); a failure of another type passes on as it is.
template <class Failure>
void ExpectFailure(const std::function<void()>& call, const std::function<void(const Failure&)>& check) {
    try {
        call();
    } catch (const Failure& failure) {
        check(failure);
        return;
    }
    ADD_FAILURE() << "no failure";
}

}  // namespace Tavelin::Orbisk::Launcher::Testing
