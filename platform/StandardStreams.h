#pragma once
// Text as the system's programs exchange it on standard output and error, and the command line
// as the user typed it.

#include <QByteArray>
#include <QString>
#include <QStringList>

// The bytes of text for standard output or error: the locale's encoding on Linux; UTF-8 on
// Windows, whose streams are also switched to binary once so that a line ends in LF there too
// (what a script reads is the same on both).
QByteArray standardStreamBytes(const QString& text);

// The arguments of this process, the program's name first: argv in the locale's encoding on
// Linux; the system's own wide command line on Windows, where argv holds only what the ANSI code
// page can spell.
QStringList processArguments(int argc, char** argv);
