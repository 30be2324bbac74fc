#pragma once

#include <optional>
#include <string>

#include "platform/env.h"

// Sets or removes an environment variable for one test and puts the old value back afterwards.
class ScopedEnv {
  public:
    ScopedEnv(std::u16string_view name, std::optional<std::u16string> value) : m_name(name) {
        std::u16string old = platform::env::Get(name);
        if (!old.empty()) m_old = old;
        if (value) {
            platform::env::Set(name, *value);
        } else {
            platform::env::Unset(name);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            platform::env::Set(m_name, *m_old);
        } else {
            platform::env::Unset(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::u16string m_name;
    std::optional<std::u16string> m_old;
};
