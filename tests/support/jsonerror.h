// Shared by the JSON tree's tests: an action that must fail with one of the tree's fixed
// messages.
#pragma once

#include "json/jsontree.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace testdata {

// Runs `action`, which must throw EJsonException with exactly `message`.
inline void ExpectJsonError(const std::function<void()>& action, const std::string& message)
{
    try {
        action();
        ADD_FAILURE() << "no exception, expected \"" << message << "\"";
    } catch (const EJsonException& e) {
        EXPECT_EQ(e.what(), message);
    }
}

}  // namespace testdata
