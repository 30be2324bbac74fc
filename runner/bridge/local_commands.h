#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The build's version as "appVersion" answers it.
struct AppVersion {
    std::string name;
    int32_t code = 0;  // never negative
};

// name: the text without blanks at its ends, cut before the first "+", then before the first "-";
// code: the given code, 0 when negative.
AppVersion ParseAppVersion(std::string_view text, int32_t code);
// The version compiled into this build.
AppVersion BuildAppVersion();
