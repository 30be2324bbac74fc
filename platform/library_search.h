#pragma once

// Where the program's libraries come from. A library found by its bare name in the current folder
// (often Downloads when an installer starts the program) or in a PATH folder would run inside the
// program, so the search is narrowed before anything is mapped.
//   Windows: SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS): the program's folder,
//            System32 and folders added with AddDllDirectory; never the current folder or PATH.
//            Our own libraries are loaded by their full path, the system's from System32 alone.
//   POSIX:   nothing to narrow: the loader never looks in the current folder for a name without
//            a slash.
namespace platform::library_search {

// The program's first act. False when the system refused (the call then changed nothing).
bool RestrictLibrarySearch();

}  // namespace platform::library_search
