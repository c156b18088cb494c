#pragma once
// Paths and files: copying with a readable error, folder-relative paths with the
// "$DATAFOLDER\" marker, the standard action-list files, default directories and filters of file
// dialogs, network paths, safe file names, the kind of a file reference, and reading whole files
// and program resources. The recursive file search is in file_search.h.
//
// Stored paths may come from an installation on another system: the text routines accept both
// "/" and "\" as delimiters, and a delimiter they add matches the one the path already uses
// ("/" when it uses none). Nothing here changes the process's working directory.
//
// Every function may be called from any thread.
#include "classes/system/exception.h"
#include "classes/model/interface.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <cstdint>
#include <optional>

class IConfiguration;
class IFactoryClass;
class IInstanceData;
class ISerializableList;

namespace SendalonTypes {
enum TStandardActionList : int;
enum TDefaultDirectory : int;
enum TTextEncoding : int;
}  // namespace SendalonTypes
using SendalonTypes::TDefaultDirectory;
using SendalonTypes::TStandardActionList;
using SendalonTypes::TTextEncoding;

// A copy, a resource or a path that failed; the message is the system's error text.
SENDALON_EXCEPTION(EFileToolsError, Exception);
// SanitizeFilename found nothing usable in its input.
SENDALON_EXCEPTION(EInvalidFileName, Exception);
// No playlist importer reads files of that extension.
SENDALON_EXCEPTION(EUnknownFileExtension, Exception);

// The kind of a file reference.
enum TFileLocationKind { flkLocal, flkURL, flkDBServer, flkRAM, flkEmpty };

// The marker of a path below the data folder.
inline constexpr QStringView DATA_FOLDER_MARKER = u"$DATAFOLDER\\";

// What the routines here need of the running instance beyond IInstanceData. The instance offers
// it beside IInstanceData (asked for with QueryRef) until IInstanceData has these itself.
class IInstanceFiles : public virtual IInterface {
public:
    // The data folder, with or without a trailing delimiter.
    virtual QString GetRootFolder() = 0;
    // A new empty action list of the factory.
    virtual Ref<ISerializableList> CreateActionList() = 0;
    // The extensions of the audio files the factory opens, without point.
    virtual QStringList GetAudioFileExtensions() = 0;
    virtual bool IsAudioFile(const QString& iFileName) = 0;
};

// The text entries of the configuration store, offered beside IConfiguration until it has them.
class IConfigurationText : public virtual IInterface {
public:
    // The value of iKey in section iSection of configuration part iCategory, else iDefault.
    virtual QString ReadString(const QString& iCategory, const QString& iSection, const QString& iKey,
                               const QString& iDefault) = 0;
};

// Playlist import, as far as the file dialogs use it. Importer classes are registered with the
// factory for IID_IPlaylistImporter; each is also a file storage class.
inline constexpr QUuid IID_IPlaylistImporter{0x5B0E3C0A, 0x8F1D, 0x4C52, 0x9A, 0x6E, 0x21, 0x7D, 0x4B, 0xC3, 0x90, 0x14};

class IPlaylistImporter : public virtual IInterface {};

class IFileStorageClass : public virtual IInterface {
public:
    // The file extensions of the class, without point.
    virtual QStringList GetExtensions() = 0;
    // The caption of the class in file dialogs.
    virtual QString GetClassDescription() = 0;
    // iExtension without point.
    virtual bool SupportsExtension(const QString& iExtension) = 0;
};

// ---------------------------------------------------------------------------------------------
// Paths and files

// Copies through a temporary file in the target's folder that is renamed into place, so a
// failed copy never leaves half a target. An existing target is replaced only with iOverwrite.
// EFileToolsError with the system's error text ("File exists", "No such file or directory").
void CopyFileChecked(const QString& iFromFile, const QString& iToFile, bool iOverwrite);

// Whether the path lies on a network file system (NFS, SMB/CIFS, SSHFS and other network
// mounts), or is written as a network path ("\\server\share", "//server/share").
bool IsUNCPath(const QString& iPath);
// The type of the file system that holds iPath according to a mount table in the form of
// /proc/self/mountinfo (the mount with the longest mount point that contains the path); empty
// when none does.
QString FileSystemTypeFromMountInfo(const QString& iAbsolutePath, const QString& iMountInfo);
// Whether a mount of that type (as the mount table names it) reaches its files over a network.
bool IsNetworkFileSystemType(const QString& iType);

// The folder for temporary files (TMPDIR or /tmp), with trailing delimiter.
QString GetTempDirectory();
// The file name without folder and without its last extension.
QString ExtractFileNameWithoutExt(const QString& iPath);
// The path with a trailing delimiter (of the kind the path uses); the empty path stays empty.
QString IncludeTrailingDelimiterOrEmpty(const QString& iPath);
// iPath moved from below iOldRoot to below iNewRoot (case-sensitive); otherwise unchanged. The
// rest of a path moved from a root written with "\" only onto one written with "/" gets "/".
QString RebasePath(const QString& iOldRoot, const QString& iNewRoot, const QString& iPath);
// A file name made from a text: tab, line feed, carriage return and every other control
// character, blanks, double quotes and * / : < > ? \ | are turned into single blanks between the
// remaining parts, and leading and trailing blanks go. EInvalidFileName ("Resulting FileName was
// empty Input string was: ...") when nothing, or only dots ("." and ".." name folders), is left.
QString SanitizeFilename(const QString& iText);
// flkEmpty for "", flkURL for "http:", "https:" and "ftp:", flkRAM for "ram:", flkDBServer for
// "dbserver:" (prefixes in any letter case), else flkLocal.
TFileLocationKind GetFileLocationKind(const QString& iReference);
// The size without opening the file; false for a file that is missing or no regular file.
bool TryGetFileSize(const QString& iFileName, std::int64_t& oSize);
// The target of a symbolic link (absolute), else the path itself.
QString ResolveShortcut(const QString& iPath);

// The folder-relative form "$DATAFOLDER\" + the rest when iPath lies below iRootFolder
// (case-sensitive), else iPath unchanged.
QString MakeDataFolderRelativeTo(const QString& iRootFolder, const QString& iPath);
// iRootFolder with a delimiter + the rest for a folder-relative path, else iPath unchanged. A
// rest written only with "\" (stored on another system) gets "/".
QString ExpandDataFolderPathFrom(const QString& iRootFolder, const QString& iPath);
// The same with the instance's data folder (IInstanceFiles); without one the path stays.
QString MakeDataFolderRelative(IInstanceData* iInstance, const QString& iPath);
QString ExpandDataFolderPath(IInstanceData* iInstance, const QString& iPath);

// ---------------------------------------------------------------------------------------------
// Action lists, directories and filters

// The file of a standard action list: root + "config/" + key + "Actions.qva".
QString GetStandardActionListFileName(const QString& iRootFolder, TStandardActionList iKind);
// A new action list of the factory, filled from the kind's file when that exists. A file that
// fails to load is reported to the system log ("Error loading %s: %s", warning) and the list,
// as far as it was read, is still the result. EFileToolsError without IInstanceFiles.
Ref<ISerializableList> LoadStandardActionList(IInstanceData* iInstance, TStandardActionList iKind);
// Saves the list to the kind's file; errors pass to the caller.
void SaveStandardActionList(IInstanceData* iInstance, TStandardActionList iKind, ISerializableList* iList);

// The configured directory of a file dialog (part "defaultdirectories", section
// "DefaultDirectories", the kind's key), or iFallback when none is configured. Errors of reading
// pass to the caller.
QString GetDefaultDirectory(IConfiguration* iConfiguration, TDefaultDirectory iKind, const QString& iFallback);
// The folder a file dialog of that kind opens in: the configured directory when it exists, else
// empty. Never throws. The caller hands it to the dialog; the working directory stays as it is.
QString GetDefaultDialogDirectory(IInstanceData* iInstance, TDefaultDirectory iKind);

// Filters: captions and masks alternating, separated by "|".
QString GetScriptFileFilter();
QString GetActionListFileFilter();
QString GetAudioFileFilter(IInstanceData* iInstance);
// The playlist importer classes that have extensions, in the factory's order, go to oClasses.
QString GetPlaylistFileFilterEx(IInstanceData* iInstance, QList<Ref<IFactoryClass>>& oClasses);
QString GetPlaylistFileFilter(IInstanceData* iInstance);
// The filters of a "|" filter text as a Qt file dialog takes them: "Caption (*.a *.b)"; "*.*"
// matches every file, also one without extension. A caption ending in its own patterns
// ("XML File (*.xml)") shows them once; a pair without patterns is left out.
QStringList FileDialogNameFilters(const QString& iFilter);
// A new importer of the first importer class that supports the file's extension.
// EUnknownFileExtension ("Unknown file extension: %s") when none does.
Ref<IPlaylistImporter> FindPlaylistImporterForFile(IInstanceData* iInstance, const QString& iFileName);

// ---------------------------------------------------------------------------------------------
// Reading

// The lines of a text file. Without an encoding, a byte-order mark decides, else UTF-8 when the
// bytes are valid UTF-8, else Windows-1252. EFileToolsError when the file cannot be read.
QStringList LoadTextFileLines(const QString& iFileName, std::optional<TTextEncoding> iEncoding = std::nullopt);
// The whole file. EFileToolsError when it cannot be read.
QByteArray LoadFileBytes(const QString& iFileName);
// A resource compiled into the program: ":/" + iResourceType + "/" + iName (":/" + iName
// without a type). EFileToolsError when there is none.
QByteArray LoadResourceBytes(const QString& iName, const QString& iResourceType = QStringLiteral("RCDATA"));
QString LoadResourceText(const QString& iName, TTextEncoding iEncoding,
                         const QString& iResourceType = QStringLiteral("RCDATA"));
QString LoadUTF8ResourceText(const QString& iName, const QString& iResourceType = QStringLiteral("RCDATA"));
