/*
 * Changes nothing about how libraries are searched for and always reports success.
 */
#include "platform/library_search.h"

namespace platform::library_search {

bool RestrictLibrarySearch() {
    return true;
}

}  // namespace platform::library_search
