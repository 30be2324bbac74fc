#pragma once

#include <gmock/gmock.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

// Every test program runs with its own per-user folders, so no test reads or writes the real
// user's configuration, data or keys; and with the test-run marker that keeps the app's log file
// off unless a test asks for it.
class IsolatedUserFolders : public testing::Environment {
  public:
    // Made before the application object, which already asks for the runtime folder.
    IsolatedUserFolders() {
        // A death test's child goes on in its parent's folders, which the parent removes: the
        // child ends without running its own clean-up.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
        Root() = std::make_unique<TempDir>();
        // The runtime folder too: pipes, sockets and the single-instance lock stay per program.
        for (const char16_t* name :
             {u"XDG_CONFIG_HOME", u"XDG_DATA_HOME", u"XDG_CACHE_HOME", u"XDG_RUNTIME_DIR"}) {
            m_vars.push_back(std::make_unique<ScopedEnv>(name, Root()->u16()));
        }
        m_vars.push_back(std::make_unique<ScopedEnv>(u"HALVENOR_TEST", u"1"));
        // The folders stay set and in place until the very end: the web engine writes its
        // profiles' last state as the application object goes, and the settings store saves as
        // its owner goes, both after the tests. Removed earlier, they would come back and stay.
        std::atexit([] { Root().reset(); });
    }

  private:
    static std::unique_ptr<TempDir>& Root() {
        static std::unique_ptr<TempDir> root;
        return root;
    }
    std::vector<std::unique_ptr<ScopedEnv>> m_vars;
};
