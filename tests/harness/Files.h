#pragma once
// A file's bytes read and written whole, for tests that prepare or inspect a record by hand.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>

// What the file holds; empty when it cannot be read.
inline QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file made to hold exactly these bytes.
inline void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}
