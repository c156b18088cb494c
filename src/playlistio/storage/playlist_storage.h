#pragma once
// Playlist importers and exporters: one importer class per file format that can be read, one
// exporter class per format that can be written. Modules register them with the factory under
// IID_IPlaylistImporter and IID_IPlaylistExporter; callers pick a class by file extension or
// class ID (playlist_files.h) and see it through IPlaylistStorageClass without making an object.
//
// What every importer shares lives in TBasePlaylistImporter: items from database IDs with an
// error item in place of a failure, file items from names relative to a configured folder and
// with a default extension, the exporter of the same format, and answers for one hour or one
// block of a file: either the class delivers the part itself (its format marks hours or
// blocks), or the whole file is cut by a split mode and the parts are kept for the following
// requests. Kept parts belong to one version of one file: its name, size and modification time;
// a file rewritten under the same name is read again.
//
// An importer or exporter object serves one caller at a time; nothing here takes a lock.
#include "classes/enums/enum_types.h"
#include "classes/files/file_tools.h"  // IID_IPlaylistImporter, IPlaylistImporter, IFileStorageClass
#include "classes/model/class_attributes.h"
#include "classes/model/instance_object.h"
#include "classes/model/update_object.h"
#include "classes/system/date_time.h"
#include "classes/system/exception.h"
#include "fileitems/import/file_import.h"  // TSideFileScope

#include <QtCore/QDateTime>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <map>

class IFactory;
class IItemDatabase;
class IItemLookup;
class IPlaylist;
class IPlaylistItem;
class IProgressIndicator;
class IStrings;

inline constexpr QUuid IID_IPlaylistExporter{0x9D14B2E8, 0x6A05, 0x4C6B, 0xA7, 0x1E, 0x52, 0x8D, 0x03, 0xBF, 0x6C, 0x19};

// A line a line-based importer cannot use; the line loop turns it into an error item.
SENDALON_EXCEPTION(EInvalidLine, Exception);
// A load or save that cannot be done at all (unreadable file, no class for the extension).
SENDALON_EXCEPTION(EPlaylistStorageError, Exception);

// One file extension (without the dot) the class reads or writes; any number, the first is the
// default extension.
SENDALON_SINGLE_ATTRIBUTE(PlaylistFileExtensionAttribute, QString);
// The class ID of the exporter that writes an importer's format back.
SENDALON_SINGLE_ATTRIBUTE(HasExporterAttribute, QString);
// The importer delivers one hour, respectively one block, of a file itself.
class SupportsHourFilterAttribute : public TCustomAttribute {};
class SupportsBlockFilterAttribute : public TCustomAttribute {};

class TPlaylistStorageClassConfig : public TUpdateObjectClassConfig {
public:
    using TUpdateObjectClassConfig::TUpdateObjectClassConfig;

    QStringList SupportedExtensions;  // lower case, in declaration order
    QString ExporterClassID;
    bool HourFilter = false;
    bool BlockFilter = false;

protected:
    void ApplyAttribute(const TCustomAttribute& A) override;
};

// The factory's view of a storage class: the file storage class of the file dialogs
// (classes/files/file_tools.h) with the default extension and the filter lines.
class TPlaylistStorageAdapter : public TInstanceObjectFactoryClassAdapter, public virtual IFileStorageClass {
public:
    explicit TPlaylistStorageAdapter(const TClassInfo& iClass);
    // iExtension without the dot, any case.
    bool SupportsExtension(const QString& iExtension) override;
    QStringList GetExtensions() override;
    QString GetClassDescription() override { return TInstanceObjectFactoryClassAdapter::GetClassDescription(); }
    // Empty for a class without extensions.
    QString GetDefaultExtension();
    // "Description (*.ext)=*.ext", one per extension.
    QStringList GetFileFilter();

private:
    const TPlaylistStorageClassConfig& Config() const;
};

class IPlaylistStorage : public virtual IUpdateObject {
public:
    // A copy of the warnings collected so far (one line each).
    virtual Ref<IStrings> GetWarnings() = 0;
};

class IPlaylistExporter : public virtual IPlaylistStorage {
public:
    // Writes the file whole or not at all: a failed save leaves an older file as it was and
    // raises an exception that says why.
    virtual void SavePlaylist(IPlaylist* iPlaylist, const QString& iFilename, IProgressIndicator* iProgressIndicator) = 0;
    // True when SavePlaylist reads the whole playlist in one step under the playlist's read lock
    // and writes the file only after it let go of it: the playlist can then be handed over as it
    // is, without a list of its own being made first.
    virtual bool ReadsPlaylistAtOnce() { return false; }
};

// The importer's operations; its classes are found through the file dialogs' marker
// IPlaylistImporter (FindPlaylistImporterForFile, classes/files/file_tools.h).
class IPlaylistFileImporter : public virtual IPlaylistStorage, public virtual IPlaylistImporter {
public:
    virtual void SetItemLookup(IItemLookup* iValue) = 0;
    virtual void SetFileImportTasks(const SendalonTypes::TFileImportTasks& iValue) = 0;
    virtual void SetDefaultItemType(SendalonTypes::TPlaylistItemType iValue) = 0;
    virtual void SetHourSplitMode(SendalonTypes::TPlaylistSplitMode iValue) = 0;
    virtual void SetHourSplitParameter(const QString& iValue) = 0;
    virtual void SetBlockSplitMode(SendalonTypes::TPlaylistSplitMode iValue) = 0;
    virtual void SetBlockSplitParameter(const QString& iValue) = 0;
    virtual void SetAudioFileFolder(const QString& iValue) = 0;
    // "mp3" is kept as ".mp3".
    virtual void SetAudioFileExtension(const QString& iValue) = 0;
    // The date, hour and block a playlist file's name stands for; false when it does not match
    // the style's pattern (nothing written then).
    virtual bool FilenameToSlot(const QString& iFilename, SendalonTypes::TPlaylistImportStyle iStyle, TDateTime& oSlot,
                                int& oBlock) = 0;
    virtual Ref<IPlaylist> LoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator) = 0;
    // Replaces iPlaylist's content (items and its own fields) by the file's in one change; on
    // failure iPlaylist stays as it was.
    virtual void LoadPlaylistInto(IPlaylist* iPlaylist, const QString& iFilename, IProgressIndicator* iProgressIndicator) = 0;
    virtual Ref<IPlaylist> LoadPlaylistHour(const QString& iFilename, int iHour, IProgressIndicator* iProgressIndicator) = 0;
    // iHour -1: the blocks of the whole file.
    virtual Ref<IPlaylist> LoadPlaylistBlock(const QString& iFilename, int iHour, int iBlock,
                                             IProgressIndicator* iProgressIndicator) = 0;
    // Null when the format has no exporter.
    virtual Ref<IPlaylistExporter> CreateExporter() = 0;
};

class TBasePlaylistStorage : public TUpdateObject, public virtual IPlaylistStorage {
    SENDALON_CLASS(TBasePlaylistStorage, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TBasePlaylistStorage(IInstanceData* iInstance);

    Ref<IStrings> GetWarnings() override;
    const TPlaylistStorageClassConfig& StorageConfig() const;

protected:
    ~TBasePlaylistStorage() override;

    Ref<IStrings> fWarnings;
};

class TBasePlaylistExporter : public TBasePlaylistStorage, public virtual IPlaylistExporter {
    SENDALON_CLASS(TBasePlaylistExporter, TBasePlaylistStorage)
public:
    static void DeclareClass(TClassDecl& c);
    using TBasePlaylistStorage::TBasePlaylistStorage;

protected:
    ~TBasePlaylistExporter() override = default;
};

// Where a split part came from: one version of one file.
struct TPlaylistFileStamp {
    QString Name;
    qint64 Size = -1;
    QDateTime Modified;
    bool operator==(const TPlaylistFileStamp&) const = default;
    // The file as it is now on disk (size -1 and an invalid time when it cannot be found).
    static TPlaylistFileStamp Of(const QString& iFilename);
};

using TPlaylistParts = std::map<int, Ref<IPlaylist>>;

// Playlist files that name other playlist files (an M3U INCLUDE line, a file line naming a
// playlist, which becomes an embedded playlist) are read recursively on the reading thread. A
// file that leads back to itself, or a chain deeper than kMaxPlaylistFileNesting files, would
// recurse until the stack runs out: every importer's read goes through this guard, which
// refuses such a read with EPlaylistStorageError naming the chain of files, and writes that
// error to the system log. The line that named the file then becomes an error entry and the
// rest of the outer playlist loads.
inline constexpr int kMaxPlaylistFileNesting = 16;

class TPlaylistFileReadGuard {
public:
    // Throws (and logs to iInstance's system log) when iFilename is already being read on this
    // thread, or when the chain would grow beyond the bound.
    TPlaylistFileReadGuard(IInstanceData* iInstance, const QString& iFilename);
    ~TPlaylistFileReadGuard();
    TPlaylistFileReadGuard(const TPlaylistFileReadGuard&) = delete;
    TPlaylistFileReadGuard& operator=(const TPlaylistFileReadGuard&) = delete;

    // The files being read on this thread, outermost first (canonical paths).
    static QStringList Chain();

private:
    // A read is one import: its items look up their side cue sheets in one listing per folder.
    TSideFileScope fSideFiles;
};

// Cuts iPlaylist into numbered parts from iFirstNumber (see the split modes); every part is a new
// playlist from the factory holding the same item objects. smAutomatic is not a way to cut.
void SplitPlaylist(IInstanceData* iInstance, IPlaylist* iPlaylist, SendalonTypes::TPlaylistSplitMode iMode,
                   const QString& iParameter, TPlaylistParts& oParts, int iFirstNumber);

class TBasePlaylistImporter : public TBasePlaylistStorage, public virtual IPlaylistFileImporter {
    SENDALON_CLASS(TBasePlaylistImporter, TBasePlaylistStorage)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TBasePlaylistImporter(IInstanceData* iInstance);

    void SetItemLookup(IItemLookup* iValue) override;
    void SetFileImportTasks(const SendalonTypes::TFileImportTasks& iValue) override;
    void SetDefaultItemType(SendalonTypes::TPlaylistItemType iValue) override;
    void SetHourSplitMode(SendalonTypes::TPlaylistSplitMode iValue) override;
    void SetHourSplitParameter(const QString& iValue) override;
    void SetBlockSplitMode(SendalonTypes::TPlaylistSplitMode iValue) override;
    void SetBlockSplitParameter(const QString& iValue) override;
    void SetAudioFileFolder(const QString& iValue) override;
    void SetAudioFileExtension(const QString& iValue) override;
    bool FilenameToSlot(const QString& iFilename, SendalonTypes::TPlaylistImportStyle iStyle, TDateTime& oSlot,
                        int& oBlock) override;
    Ref<IPlaylist> LoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
    void LoadPlaylistInto(IPlaylist* iPlaylist, const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
    Ref<IPlaylist> LoadPlaylistHour(const QString& iFilename, int iHour, IProgressIndicator* iProgressIndicator) override;
    Ref<IPlaylist> LoadPlaylistBlock(const QString& iFilename, int iHour, int iBlock,
                                     IProgressIndicator* iProgressIndicator) override;
    Ref<IPlaylistExporter> CreateExporter() override;

    bool SupportsHourFilter() const { return StorageConfig().HourFilter; }
    bool SupportsBlockFilter() const { return StorageConfig().BlockFilter; }

protected:
    ~TBasePlaylistImporter() override;

    // A new input file: remembers its name and forgets the database of the previous one.
    virtual void BeginFile(const QString& iFilename);
    virtual Ref<IPlaylist> DoLoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator) = 0;
    // The file's playlist assigned to iPlaylist; a format that reads a whole file in one step
    // reads it into iPlaylist instead, which spares making every position twice.
    virtual void DoLoadPlaylistInto(IPlaylist* iPlaylist, const QString& iFilename, IProgressIndicator* iProgressIndicator);
    // Only for classes that filter hours or blocks themselves; the base fails.
    virtual Ref<IPlaylist> DoLoadPlaylistPart(const QString& iFilename, int iHour, int iBlock,
                                              IProgressIndicator* iProgressIndicator);

    // The item for a database ID (iKind 0 internal, 1 external, 2 as the database reads IDs).
    // Never fails: a failure becomes a warning and an error item with the message, whose
    // comment is the current context. When the database (an IItemDatabase) has its option
    // "AutoCreateErrorItem" "on", an unknown external ID instead becomes a placeholder error
    // item carrying that ID, filed in the database's folder "AutoCreateErrorItemFolder"; the
    // file goes on loading with the placeholder in the entry's place.
    Ref<IPlaylistItem> LookupItem(const QString& iID, int iKind);
    // Where LookupItem looks: the lookup handed in, else the instance's first enabled database
    // (decided once per file); null when there is none.
    IItemLookup* CurrentItemLookup();
    // The placeholder for an unknown external ID, stored in the current item database.
    Ref<IPlaylistItem> StoreErrorPlaceholder(const QString& iExternalID, const QString& iMessage);
    // A file item for iFilename with the importer's import tasks (see CreateFileItemEx).
    Ref<IPlaylistItem> CreateFileItem(const QString& iFilename);
    // Puts the audio file folder in front of a relative name and the audio file extension after
    // a name without one, then asks the factory for the item.
    Ref<IPlaylistItem> CreateFileItemEx(const QString& iFilename, const SendalonTypes::TFileImportTasks& iTasks);
    // CreateFileItemEx for one entry of a file, which never fails the whole file: when the item
    // cannot be made (a text note that cannot be opened, a nested playlist the read guard
    // refuses) it is an error item titled with the failure (artist "Error"), the failure also a
    // warning.
    Ref<IPlaylistItem> FileItemOrError(const QString& iFilename, const SendalonTypes::TFileImportTasks& iTasks);
    // A new empty playlist from the factory.
    Ref<IPlaylist> NewPlaylist();
    // An error item carrying iMessage, its comment the current context.
    Ref<IPlaylistItem> NewErrorItem(const QString& iMessage);
    // The error item in place of entry iIndex of the file that could not be read: the failure is
    // a warning and goes to the system log, the entry's own text (iEntryText) stays with the item
    // as its comment, so nothing of the file is lost.
    Ref<IPlaylistItem> UnreadableEntryItem(int iIndex, const std::exception& iError, const QString& iEntryText);

    IItemLookup* fItemLookup = nullptr;
    SendalonTypes::TFileImportTasks fFileImportTasks;
    SendalonTypes::TPlaylistItemType fDefaultItemType = SendalonTypes::pitUnknown;
    SendalonTypes::TPlaylistSplitMode fHourSplitMode = SendalonTypes::smAutomatic;
    QString fHourSplitParameter;
    SendalonTypes::TPlaylistSplitMode fBlockSplitMode = SendalonTypes::smAutomatic;
    QString fBlockSplitParameter;
    QString fAudioFileFolder;
    QString fAudioFileExtension;
    TPlaylistFileStamp fLastHourFile;   // the file fLastHourParts were cut from
    TPlaylistFileStamp fLastBlockFile;  // the file fLastBlockParts were cut from
    int fLastProcessedHour = 0;
    TPlaylistParts fLastHourParts;
    TPlaylistParts fLastBlockParts;
    QString fCurrentFilename;
    bool fCurrentDatabaseTried = false;
    IItemLookup* fCurrentDatabase = nullptr;
    IItemDatabase* fCurrentItemDatabase = nullptr;  // the current database when it is one
    bool fAutoCreateErrorItem = false;
    QString fAutoCreateErrorItemFolder;
    QString fCurrentContext;
    // Keeps a lookup handed in by the caller alive while it is used.
    Ref<IInterface> fItemLookupHold;
};

// Formats read line by line: ImportLines reads the file, ResetState prepares the parser, and
// every line goes to ProcessLine; a line that raises becomes an error item in its place (its
// comment: file, time, "Line n" counted from 0, the line) and reading goes on.
class TLineBasedPlaylistImporter : public TBasePlaylistImporter {
    SENDALON_CLASS(TLineBasedPlaylistImporter, TBasePlaylistImporter)
public:
    using TBasePlaylistImporter::TBasePlaylistImporter;

protected:
    ~TLineBasedPlaylistImporter() override = default;

    Ref<IPlaylist> DoLoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
    Ref<IPlaylist> DoLoadPlaylistPart(const QString& iFilename, int iHour, int iBlock,
                                      IProgressIndicator* iProgressIndicator) override;
    // The file's lines: UTF-8 or UTF-16 by a byte-order mark, UTF-8 when valid, else the
    // legacy code page.
    virtual QStringList ReadLines(const QString& iFilename);
    virtual void ResetState(IPlaylist* iPlaylist, int iHour, int iBlock);
    virtual void ProcessLine(int iLineIndex, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                             IProgressIndicator* iProgressIndicator)
        = 0;
    Ref<IPlaylist> ImportLines(const QString& iFilename, int iHour, int iBlock, IProgressIndicator* iProgressIndicator);

    int fLastHour = -1;
    int fLastBlock = -1;
    int fCurrentHour = 0;
    int fCurrentBlock = 1;
    bool fHaveContent = false;
};

// The message of any exception, for error items and wrapped errors.
QString StorageErrorMessage(const std::exception& iError);
// True for a file name that is read against a folder: no URL, not a full name here
// nor one written on Windows ("C:\…", "C:/…", "\\server\…"), which is full even where "\" is
// no path delimiter.
bool IsFolderRelativeName(const QString& iName);
// The whole file, read at once; EPlaylistStorageError when it cannot be opened or read.
QByteArray ReadPlaylistFileBytes(const QString& iFilename);
// The fields of a delimited line: iDelimiter separates, a field that begins with a double quote
// runs to the next lone double quote (a doubled one stands for one) and may hold the delimiter;
// what follows the closing quote up to the delimiter belongs to the field. Strict unless
// iTrimBlanks: then blanks around a field are no part of it (a blank inside a field is).
QStringList SplitQuotedFields(const QString& iLine, QChar iDelimiter, bool iTrimBlanks = false);
// The instance's factory; EPlaylistStorageError when it has none.
IFactory* StorageFactory(IInstanceData* iInstance);
