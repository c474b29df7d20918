// The window tests run under the application object of the reader, on Qt's
// offscreen platform unless the caller chose another (the screenshot test runs
// under Xvfb).
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/zuApplication.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    zu::TzuApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
