#include <cstdio>

#include "runner/env_util.h"
#include "runner/text_util.h"

using namespace runner;

// Prints the path the program finds for itself.
int main() {
    std::printf("%s\n", WideToUtf8(ExePath()).c_str());
    return 0;
}
