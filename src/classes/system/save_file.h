#pragma once
// Writing a whole file in place of the old one. Header only: the lowest groups (the document
// tree, the string lists, bug reports) save files with it and link nothing else.
#include <QtCore/QByteArray>
#include <QtCore/QSaveFile>
#include <QtCore/QString>

// Puts iData in place of the file whole, or leaves the file that was there as it was (a full
// disk, a size limit, a folder without write access): false then, with the system's error text
// in oError. The folder must exist.
inline bool SaveFileBytes(const QString& iFileName, const QByteArray& iData, QString& oError)
{
    QSaveFile file(iFileName);
    if (!file.open(QIODevice::WriteOnly)) {
        oError = file.errorString();
        return false;
    }
    // The save file buffers small writes, and its commit does not notice when writing that buffer
    // out fails: it would rename the cut file over the old one. The flush reports the failure
    // while the old file is still in place.
    if (file.write(iData) != iData.size() || !file.flush()) {
        oError = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        oError = file.errorString();
        return false;
    }
    return true;
}
