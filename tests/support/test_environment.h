#pragma once

#include <gmock/gmock.h>

#include <memory>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

// Every test program runs with its own per-user folders, so no test reads or writes the real
// user's configuration, data or keys; and with the test-run marker that keeps the app's log file
// off unless a test asks for it.
class IsolatedUserFolders : public testing::Environment {
  public:
    void SetUp() override {
        // A death test's child goes on in its parent's folders, which the parent removes: the
        // child ends without running its own clean-up.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
        m_root = std::make_unique<TempDir>();
        // The runtime folder too: pipes, sockets and the single-instance lock stay per program.
        for (const char16_t* name :
             {u"XDG_CONFIG_HOME", u"XDG_DATA_HOME", u"XDG_CACHE_HOME", u"XDG_RUNTIME_DIR"}) {
            m_vars.push_back(std::make_unique<ScopedEnv>(name, m_root->u16()));
        }
        m_vars.push_back(std::make_unique<ScopedEnv>(u"HALVENOR_TEST", u"1"));
    }
    void TearDown() override {
        m_vars.clear();
        m_root.reset();
    }

  private:
    std::unique_ptr<TempDir> m_root;
    std::vector<std::unique_ptr<ScopedEnv>> m_vars;
};
