#pragma once
// The record file: rows appended durably by the platform's own file (platform/DurableFile.h).

#include <QString>
#include <QStringList>

#include "platform/DurableFile.h"

using RecordFile = DurableFile;

// Where the rows go when the file at path was written in an earlier shape (without the chain's
// columns, or without the kind and outcome columns) or is no record at all: record.csv and
// record.v2.csv -> record.v3.csv, beside it.
QString nextShapePath(const QString& path);

// The files beside path that later shapes wrote to, oldest first (record.v2.csv, record.v3.csv),
// whether or not they exist.
QStringList laterShapePaths(const QString& path);

// Of path and those files, the one the rows go to now: the last that exists, else path.
QString currentShapePath(const QString& path);
