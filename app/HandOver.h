#pragma once
// A unit or reference named when a copy already runs is handed to that copy through the guard's
// socket, so that the technician changes units between operations without a restart.

#include <QByteArray>
#include <QList>

struct CommandLine;

// The lines a second start hands over: what its command line named, nothing else.
QList<QByteArray> handOverLines(const CommandLine& commandLine);

// In the running copy: takes a line handed over into FormMain after checking it as the command
// line would; anything else is said on standard error and dropped.
void takeHandedOver(const QByteArray& name, const QByteArray& value);

// Once the window came forward: shows what was handed over since the last time, if anything.
void announceHandedOver();
