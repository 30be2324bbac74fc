#pragma once

#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// What the fault matrix needs of the system it runs on.

struct Ran {
    bool exited = false;  // ended by itself, not by a kill or a crash
    int exitCode = -1;
    std::string output;  // what it wrote to its standard output
};

// The matrix's child program beside the test program.
std::string FaultChildPath();
// Runs a program with this process's environment and waits for it. Its standard error goes to
// `errorFile` when one is named (else POSIX keeps ours, Windows drops it).
Ran RunProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& errorFile = {});
// The user's settings the matrix starts from: as rich as the system's proxy options can hold
// (Wine keeps only a manual proxy).
void SetUpStartState(const TempDir& dir);
// The names of the values under the user's Internet Settings key and its Connections key (where
// the POSIX stand-in keeps the per-connection options): a restore leaves the same names, so a
// value that was absent stays absent, besides the same contents.
std::set<std::string> StoredProxyValueNames();
// What a killed runner leaves of fast mode's stop event of that base name. Windows frees a name
// with its last handle; the POSIX stand-in's semaphore keeps its name until it is removed, and a
// name left behind would send every later start off without the event.
void RemoveLeftOverStopEvent(const std::string& name);
