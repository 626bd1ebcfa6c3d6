#pragma once
// A part of the program loaded only when it is needed, from a file fixed beside the executable:
// never searched for, so that nothing in the environment or the working folder decides which
// code runs.

#include <QString>

// The folder of the running executable itself (links to it resolved); empty when unknown.
QString executableFolder();

// Loads the library at path (a full path), all of its references bound at once, and finds
// symbol in it; nullptr, and why, when it cannot be loaded or lacks the symbol. It stays loaded
// for the rest of the process.
void* loadModuleSymbol(const QString& path, const char* symbol, QString* why);
