/*
 * Limits the process's default DLL search, leaving out the current directory and PATH.
 */
#include "platform/library_search.h"

#include <windows.h>

namespace platform::library_search {

bool RestrictLibrarySearch() {
    return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != FALSE;
}

}  // namespace platform::library_search
