#pragma once

// The system's libcurl, mapped the first time the app talks to a server: it brings its own TLS,
// HTTP/2 and name libraries, and a start shows its first screen without any of them. Only the
// mapping is here; the caller finds the functions by their own names.
//   POSIX:   dlopen of the library's versioned name (libcurl.so.4).
//   Windows: libcurl-x64.dll beside the program, by its full path.

namespace platform::curl_library {

// Maps the library once per process; null when it is missing. Never closed. Call it on the UI
// thread: a mapping on a worker holds the loader's lock, which a new thread also needs.
void* Open();
// A function of the mapped library, or null.
void* Find(void* library, const char* name);

}  // namespace platform::curl_library
