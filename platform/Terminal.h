#pragma once
// Whether standard error is a terminal: someone may be reading it as the tool runs.

bool standardErrorIsTerminal();
