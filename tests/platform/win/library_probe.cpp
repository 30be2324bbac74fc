// A second process for the library search test, started in a folder and with a PATH the test
// chose.
//   library_probe crypto       maps the crypto library as the program does: exits 0 when it
//                              maps, else 1
//   library_probe load NAME    narrows the search as the program's first act, then loads NAME by
//                              its bare name: exits 0 when it maps, 1 when not, 3 when the search
//                              could not be narrowed
#include <windows.h>

#include <string>

#include "platform/crypto_library.h"
#include "platform/library_search.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "crypto") return platform::crypto_library::Get() ? 0 : 1;
    if (mode == "load" && argc == 3) {
        if (!platform::library_search::RestrictLibrarySearch()) return 3;
        return LoadLibraryA(argv[2]) ? 0 : 1;
    }
    return 2;
}
