#pragma once
// A unit or reference named when a copy already runs is handed to that copy through the guard's
// socket, so that the technician changes units between operations without a restart.

#include <QByteArray>
#include <QList>

struct CommandLine;
class UnitSession;

// The lines a second start hands over: what its command line named, nothing else.
QList<QByteArray> handOverLines(const CommandLine& commandLine);

// In the running copy: takes a line handed over into the session after checking it as the
// command line would; anything else is said on standard error and dropped.
void takeHandedOver(UnitSession& session, const QByteArray& name, const QByteArray& value);

// Whether a unit or reference was taken since the last time this was asked: the window then
// shows them once it came forward.
bool handedOverSinceAsked();
