#pragma once
// The single-instance guard's policy: whether a copy runs, and what it says when it cannot be
// guarded.

class SingleInstance;

// True when this copy may run: it holds the guard, or no guard can be had at all. Without one it
// runs unguarded rather than never, and says so on standard error: a second copy still cannot
// share the port, which is claimed exclusively.
bool mayRun(SingleInstance& guard);
