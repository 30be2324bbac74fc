/*
 * Runs the linked tests inside one IsolatedUserFolders environment, which GoogleTest deletes
 * itself.
 */
#include <gmock/gmock.h>

#include "support/test_environment.h"

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    testing::AddGlobalTestEnvironment(new IsolatedUserFolders);
    return RUN_ALL_TESTS();
}
