#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "base/zuScope.h"

using namespace zu;

TEST(Scope, ExitActionRunsOnEveryPathUnlessReleased) {
    int runs = 0;
    {
        TzuScopeExit done([&] { ++runs; });
    }
    EXPECT_EQ(runs, 1);
    try {
        TzuScopeExit done([&] { ++runs; });
        throw std::runtime_error("passing");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(runs, 2);
    {
        TzuScopeExit done([&] { ++runs; });
        done.Release();
    }
    EXPECT_EQ(runs, 2);
}

TEST(Scope, RestorePutsThePreviousValueBackAlsoWhenAnExceptionPasses) {
    bool busy = false;
    std::function<void()> handler = [] {};
    try {
        TzuRestore flag(busy, true);
        TzuRestore hook(handler, std::function<void()>{});
        EXPECT_TRUE(busy);
        EXPECT_FALSE(handler);
        EXPECT_TRUE(hook.Saved());
        throw std::runtime_error("passing");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(busy);
    EXPECT_TRUE(handler);
    // Nested scopes unwind in order.
    std::string mode = "a";
    {
        TzuRestore outer(mode, std::string("b"));
        TzuRestore inner(mode, std::string("c"));
        EXPECT_EQ(mode, "c");
    }
    EXPECT_EQ(mode, "a");
}
