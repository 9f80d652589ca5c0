#pragma once

// The failure a named-file operation ends with, for the tests of the rules.

#include <fl/filesystem/FileError.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <system_error>

namespace filesystemtest {

/// The FileError that `action` throws; fails the test when it throws none.
inline fl::filesystem::FileError failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const fl::filesystem::FileError& failure) {
        return failure;
    }
    ADD_FAILURE() << "no FileError";
    return fl::filesystem::FileError("", std::error_code(), "none");
}

}  // namespace filesystemtest
