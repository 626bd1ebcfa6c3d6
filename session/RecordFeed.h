#pragma once
// The window's words about the record: the box about a row that cannot be written.

#include <QString>

struct AppendResult;

// The box a row that cannot be written asks for: the file and why, in the window's words with
// the system's own behind them.
QString recordFailureBox(const AppendResult& failure);
