#pragma once
// The import of an earlier installation's configuration: the data folders of installed versions
// (the subfolders of $XDG_DATA_HOME/sendalon/ named like "3.5" or "3.x"), the files an import
// takes from one (the configuration folder, the default playlists, event lists and template, and
// the files of local databases named "$DATAFOLDER\..." in its database list), and the copy into
// the root folder with a question for every file that fails.
//
// Stored paths may come from another system: "\" and "/" both separate folders. A database file
// whose name climbs out of the source's data folder ("$DATAFOLDER\..\x") is not copied; the
// import says so in its log. The configuration folder as it was before the import is kept aside
// until the import ends, and an import the user aborts puts it back, so an abort never leaves a
// half-overwritten configuration. Files copied beside that folder (templates, databases) stay.
// Any thread; the functions share no state.
#include "classes/persist/progress.h"  // TAbortRetryIgnore
#include "classes/system/exception.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

// The import could not start or could not put the configuration back.
SENDALON_EXCEPTION(EConfigMigrationError, Exception);

// One installed version: its folder name and its data folder (with "/").
struct TMigrationSource {
    QString Version;
    QString Folder;
};

// The folder that holds one data folder per installed version: the parent of the default root
// folder, with "/".
QString MigrationVersionsFolder();
// Whether iRootFolder holds a configuration already ("config/Sendalon.ini", in any letter case).
bool HasStationConfiguration(const QString& iRootFolder);
// The subfolders of iVersionsFolder whose names begin with a version ("^\d+\.(\d+|x)"), by name,
// except the one that is iRootFolder (compared without regard to letter case).
QList<TMigrationSource> FindMigrationSources(const QString& iVersionsFolder, const QString& iRootFolder);

// Receives a line for the system log (a database file that was passed over).
using TMigrationLog = std::function<void(const QString& iText)>;
// The files an import of iSourceFolder takes, relative with "/", sorted: every file below its
// configuration folder (found in any letter case, as the configuration store reads it, and named
// "config/..." here, where the import puts it), "standard.qvt", names beginning like
// "standard<digits>.qvp" or "standard<digits>.qve" (letter case as written), and the file of each
// local database of "config/database.ini" (sections "Database0", "Database1"... up to the first
// without "Type") whose "Filename" begins with "$DATAFOLDER\" or "$DATAFOLDER/".
QStringList CollectMigrationFiles(const QString& iSourceFolder, const TMigrationLog& iLog);

// The answer to "Error copying %s to %s: %s".
using TCopyErrorQuestion = std::function<TAbortRetryIgnore(const QString& iMessage)>;
struct TMigrationImport {
    bool Aborted = false;
    // The relative paths copied, in the order of the files.
    QStringList Copied;
};
// Copies iFiles from iSourceFolder to the same relative paths below iRootFolder, creating
// folders and replacing files. A copy that fails asks iAsk: Retry copies the file again, Ignore
// goes on with the next, Abort stops and puts the configuration folder back as it was.
// EConfigMigrationError when iRootFolder is empty or relative or the configuration folder cannot
// be kept aside (nothing was copied then) or cannot be put back (the message names where the kept copy is).
TMigrationImport ImportMigrationFiles(const QString& iSourceFolder, const QString& iRootFolder,
                                      const QStringList& iFiles, const TCopyErrorQuestion& iAsk);
