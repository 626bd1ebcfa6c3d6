#pragma once
// A unit or reference named when a copy already runs is handed to that copy through the guard's
// socket, so that the technician changes units between operations without a restart.

#include <QByteArray>
#include <QList>
#include <QString>

struct CommandLine;
class SingleInstance;
class UnitSession;

// The lines a second start hands over: what its command line named, nothing else.
QList<QByteArray> handOverLines(const CommandLine& commandLine);

// In a second start: hands the lines to the running copy and says on standard output which copy
// took what (standard error when it did not). The exit code: 0 when taken, else 1.
int handOver(SingleInstance& guard, const CommandLine& commandLine);

// In the running copy: takes the lines handed over into the session after checking them as the
// command line would, all or none; an empty text, or why they were not taken.
QString takeHandedOver(UnitSession& session, const QList<QByteArray>& lines);
