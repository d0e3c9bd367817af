#pragma once
// Files a test lays out before it runs the code under test.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

// The bytes of APath; empty when it cannot be read.
inline QByteArray FileBytes(const QString &APath)
{
    QFile File(APath);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Writes ABytes to APath, making its folders; fails the test when it cannot.
inline void TouchFile(const QString &APath, const QByteArray &ABytes = "x")
{
    QDir().mkpath(QFileInfo(APath).path());
    QFile File(APath);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate)) << APath.toStdString();
    File.write(ABytes);
}
