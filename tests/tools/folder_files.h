#pragma once
// Files of a test's own folder tree: writing one (with its folders), reading one back, and the
// whole tree as a map to compare before and after an action that must change nothing.
#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QString>

#include <map>

namespace foldertest {

// Writes iContent to iPath, creating its folders; a file that cannot be written fails the test.
inline void Put(const QString& iPath, const QByteArray& iContent)
{
    QDir().mkpath(QFileInfo(iPath).absolutePath());
    QFile file(iPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << iPath.toStdString();
    ASSERT_EQ(file.write(iContent), iContent.size()) << iPath.toStdString();
}

// The bytes of iPath, or "<missing>" when it cannot be read.
inline QByteArray Read(const QString& iPath)
{
    QFile file(iPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every file, folder and link below iFolder by relative path: a file's bytes, "<folder>", or
// "<link>" and the link's target.
inline std::map<QString, QByteArray> Snapshot(const QString& iFolder)
{
    std::map<QString, QByteArray> entries;
    QDirIterator it(iFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        entries[QDir(iFolder).relativeFilePath(path)] = info.isSymLink() ? "<link>" + info.symLinkTarget().toUtf8()
            : info.isDir()                                               ? QByteArray("<folder>")
                                                                         : Read(path);
    }
    return entries;
}

}  // namespace foldertest
