#pragma once
// The names a port goes by on Windows.

#include <QString>
#include <string>

// "COM3" of \\.\COM3 or COM3 (any case); empty for anything else.
QString portBaseName(const QString& device);

// The named mutex the tool holds for a port while connected; empty for no port.
std::wstring portMarkerName(const QString& device);

// Whether this process holds the marker of that name now (a claim of its own).
bool markerHeldHere(const std::wstring& name);
