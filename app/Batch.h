#pragma once
// A run without the window: the steps of --run, each an operation of a unit session whose view
// prints instead of showing, one line of output per step and an exit code a script can act on.

#include "app/CommandLine.h"

// The exit codes of a run.
namespace BatchExit {
constexpr int kDone = 0;          // every step done
constexpr int kUnitFailed = 1;    // no reply, refused, not a QM7, the line lost
constexpr int kBadUse = 2;        // the command line (answered before a run starts)
constexpr int kPortNotOpen = 3;   // the port could not be opened
constexpr int kEntryRefused = 4;  // an FS or load value refused before anything was sent
constexpr int kLost = 5;          // every step done, but output or a row could not be written
}  // namespace BatchExit

// Runs commandLine.batch on the (core) application already made; the process's exit code (128 plus
// the signal's number after SIGHUP, SIGINT or SIGTERM).
int runBatch(const CommandLine& commandLine);
