#pragma once

#include <windows.h>

#include <wininet.h>

// The one door the per-connection reads go through, so a test can see which options are asked
// for, in which order, and answer for a system that knows options Wine does not.
namespace platform::proxy_options::win {

using QueryOptionFn = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, LPDWORD);

// Puts `query` in place of InternetQueryOptionW (null: InternetQueryOptionW again); returns the
// one it replaces. Not for use while another thread reads the options.
QueryOptionFn ReplaceQueryOptionForTest(QueryOptionFn query);

}  // namespace platform::proxy_options::win
