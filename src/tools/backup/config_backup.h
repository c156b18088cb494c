#pragma once
// Backups of a station's configuration as ZIP archives: the files directly in the root folder's
// "config" folder and the standard templates ("standard*.qvt") and event lists
// ("standard*.qve") of the root folder, each stored with deflate under its path relative to the
// root folder with "/" between folders, so any ZIP tool reads the archive.
//
// Neither direction leaves a half-done state behind. A backup is written to a temporary file in
// the archive's folder and renamed over an archive of that name only once it is complete. A
// restore refuses an archive that names anything outside the root folder (an absolute path, a
// ".." component) or holds anything but files and folders (a symbolic link), extracts every
// entry into a temporary folder beside the root folder, checking each entry's data against its
// checksum, and only then moves the files into place; a damaged or hostile archive changes
// nothing. The root folder is an absolute path: an empty or relative one is refused, never taken
// against the process's working folder. Any thread; the functions share no state.
#include "classes/system/exception.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>

// Writing or reading an archive failed; the message names the file and the reason.
SENDALON_EXCEPTION(EConfigBackupError, Exception);

// The files a backup takes, relative to iRootFolder with "/", in the order the archive holds
// them: "config/" and each regular file directly in "config" (no subfolders), then the root
// folder's "standard*.qvt", then its "standard*.qve". The masks match letter case as written;
// within a mask names are in ascending order.
QStringList ConfigBackupFiles(const QString& iRootFolder);

// "config-YYYYMMDDhhnnss.zip" for the given local time.
QString DefaultBackupArchiveName(const QDateTime& iLocalTime);

// Writes the backup of iRootFolder to iArchive, replacing an archive of that name only when the
// new one is complete (keeping its permissions). Returns the relative paths it stored.
// EConfigBackupError when a file cannot be read or the archive cannot be written; iArchive is
// then as it was.
QStringList WriteConfigBackup(const QString& iRootFolder, const QString& iArchive);

// Restores iArchive below iRootFolder, creating folders as the entries need and overwriting
// existing files. Returns the relative paths of the files it put in place. EConfigBackupError
// when the archive cannot be opened, is damaged (a truncated file, an entry whose data does not
// match its checksum), or names an absolute path, a ".." component or an entry that is neither
// file nor folder; the root folder is then as it was.
QStringList RestoreConfigBackup(const QString& iRootFolder, const QString& iArchive);
