#pragma once
// Library import and export: the music library exchanged with other broadcast systems and common
// formats, for the database management window.
//
// An importer reads a file of another system and turns each of its records into an item: a
// changed copy of an item the library holds ("modified") or a fresh one ("new"). It never writes
// to the library; the caller previews both lists and stores them. An exporter writes a list of
// item documents (as the library's item requests return them) to a file.
//
// The line-based bases read and write text line by line with one progress task; the formats
// override the hooks. Delimited text is split strictly (quotes, blanks belong to the field) or
// loosely (blanks separate too), and joined with every value quoted.
#include "classes/system/exception.h"
#include "playlist/playlist/playlist_item_intf.h"  // TItemCallback
#include "playlist/search/file_storage.h"

#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <functional>

class IConfigValues;
class IFactory;
class IInstanceData;
class IPersistentArray;
class IPersistentObject;
class IPlaylist;
class IProgressIndicator;
class IStrings;
class TDBAccess;

inline constexpr QUuid IID_IDBLibraryImporter{0x3F6A2C81, 0x9D47, 0x4B2E, 0x8E, 0x15, 0x72, 0xC4, 0x0B, 0x9A, 0x5D, 0x13};
inline constexpr QUuid IID_IDBLibraryExporter{0x6B1E94D2, 0x4C38, 0x4A71, 0x93, 0x2F, 0x1D, 0x85, 0xE6, 0x40, 0xA7, 0x2C};

// A library file that cannot be read or written as the format asks.
SENDALON_EXCEPTION(ELibraryIOError, Exception);

class IDBLibraryImporter : public virtual IFileStorage {
public:
    // The "new" items are added to iPlaylistNew, the "modified" ones to iPlaylistModified.
    virtual void ImportFile(TDBAccess* iDatabase, const QString& iFilename, IPlaylist* iPlaylistModified,
                            IPlaylist* iPlaylistNew, IProgressIndicator* iProgressIndicator) = 0;
    virtual void ImportWithCallback(TDBAccess* iDatabase, const QString& iFilename, const TItemCallback& iCallbackModified,
                                    const TItemCallback& iCallbackNew, IProgressIndicator* iProgressIndicator) = 0;
};

class IDBLibraryExporter : public virtual IFileStorage {
public:
    // Asks the user for the file (and what else the format needs); the answers go into
    // iSettings ("Filename"). False when the user cancelled: iSettings stay as they were.
    virtual bool SetupInteractive(IStrings* iSettings) = 0;
    virtual void ExportItems(TDBAccess* iDatabase, IPersistentArray* iItems, IStrings* iSettings,
                             IProgressIndicator* iPI) = 0;
};

// The dialogs the exporters ask through; the GUI installs them. Without them an interactive
// setup answers "cancelled".
struct TLibraryExportDialogs {
    // A save-file dialog with overwrite prompt: the filter ("description|pattern|" pairs), the
    // default extension and the initial name; true and the chosen name when confirmed.
    std::function<bool(const QString& iFilter, const QString& iDefaultExtension, QString& ioFilename)> SaveFile;
    // An input box that offers the earlier values kept under the history key (in the
    // exporter's instance's preferences).
    std::function<bool(IInstanceData* iInstance, const QString& iHistoryKey, const QString& iCaption,
                       const QString& iPrompt, QString& ioValue)>
        InputWithHistory;
    // The playlist save dialog over every registered playlist exporter of the exporter's
    // instance, starting at the stored file and exporter class (empty when none): the file and
    // the class ID of the chosen exporter.
    std::function<bool(IInstanceData* iInstance, const QString& iCaption, QString& ioFilename, QString& ioExporterClass)>
        SavePlaylist;
};
void SetLibraryExportDialogs(TLibraryExportDialogs iDialogs);
// A copy of the installed dialogs.
TLibraryExportDialogs LibraryExportDialogs();

// ---- Delimited text

// Quoted fields run to the matching quote (two quotes stand for one), the rest of such a field
// up to the next delimiter makes a further field; blanks belong to the field; a delimiter at the
// end adds an empty field; an empty line gives no field. (Comma text, where blanks separate too,
// is the catalogue's: LinesFromCommaText and CommaTextFromLines.)
QStringList SplitDelimitedStrict(QStringView iLine, QChar iDelimiter, QChar iQuote = u'"');

// The records of delimited text: they end at CR LF, CR or LF, except inside a quoted value (a
// double quote opening a field, at the record's start or after a comma or TAB), whose line
// breaks belong to the value; the quotes stay in the record for the field splitter. A last
// record without line break counts; the text after a last line break gives none.
QStringList SplitDelimitedRecords(QStringView iText);

// A file name of another system's list as the library names files: "\" separators read as
// "/" (the lists come from Windows systems; the storages' names use "/").
QString ForeignFilename(const QString& iFilename);

// A database ID as a number of at least 8 digits with leading zeros (0 when it is no number),
// as the exports with padded IDs write it.
QString ZeroPaddedID(const QString& iDatabaseID);

// ---- Importers

class TBaseDBImporter : public TBaseFileStorage, public virtual IDBLibraryImporter {
    SENDALON_CLASS(TBaseDBImporter, TBaseFileStorage)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseFileStorage::TBaseFileStorage;

    void ImportFile(TDBAccess* iDatabase, const QString& iFilename, IPlaylist* iPlaylistModified, IPlaylist* iPlaylistNew,
                    IProgressIndicator* iProgressIndicator) final;

protected:
    ~TBaseDBImporter() override = default;
    // Section iSection of the configuration part "Sendalon" (empty when there is none).
    Ref<IConfigValues> ReadSettings(const QString& iSection);
    // A new file item with the factory's default import tasks less the saving of side files.
    Ref<IPlaylistItem> NewImportFileItem(const QString& iFilename);
    void LogWarning(const QString& iText);
};

class TLineBasedDBImporter : public TBaseDBImporter {
    SENDALON_CLASS(TLineBasedDBImporter, TBaseDBImporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseDBImporter::TBaseDBImporter;

    void ImportWithCallback(TDBAccess* iDatabase, const QString& iFilename, const TItemCallback& iCallbackModified,
                            const TItemCallback& iCallbackNew, IProgressIndicator* iProgressIndicator) override;

protected:
    ~TLineBasedDBImporter() override = default;
    virtual void BeginImport(TDBAccess* iDatabase) {}
    virtual void ImportLine(TDBAccess* iDatabase, const QString& iLine, const TItemCallback& iCallbackModified,
                            const TItemCallback& iCallbackNew, QString& oStatus) = 0;
    // False: the file is Windows-1252 (the code page of the other systems); true: UTF-8.
    virtual bool ReadsUTF8() { return false; }
    // The file's text as the lines ImportLine takes: here lines ending at CR LF, CR or LF.
    virtual QStringList SplitLines(const QString& iText);
};

// ---- Exporters

class TBaseFileDBLibraryExporter : public TBaseFileStorage, public virtual IDBLibraryExporter {
    SENDALON_CLASS(TBaseFileDBLibraryExporter, TBaseFileStorage)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseFileStorage::TBaseFileStorage;

    bool SetupInteractive(IStrings* iSettings) override;
    void ExportItems(TDBAccess* iDatabase, IPersistentArray* iItems, IStrings* iSettings, IProgressIndicator* iPI) override;
    // The save dialog's filter: "description|pattern|" for every line of the class's filter.
    QString SaveDialogFilter();

protected:
    ~TBaseFileDBLibraryExporter() override = default;
    virtual void ExportToFile(TDBAccess* iDatabase, IPersistentArray* iItems, IProgressIndicator* iPI,
                              const QString& iFilename) = 0;
    Ref<IStrings> fSettings;
};

class TLineBasedDBLibraryExporter : public TBaseFileDBLibraryExporter {
    SENDALON_CLASS(TLineBasedDBLibraryExporter, TBaseFileDBLibraryExporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseFileDBLibraryExporter::TBaseFileDBLibraryExporter;

protected:
    ~TLineBasedDBLibraryExporter() override = default;
    void ExportToFile(TDBAccess* iDatabase, IPersistentArray* iItems, IProgressIndicator* iPI,
                      const QString& iFilename) override;
    virtual void BeginExport(TDBAccess* iDatabase) {}
    // iItems as handed to the export (item documents).
    virtual void WriteHeader(TDBAccess* iDatabase, IPersistentArray* iItems, QStringList& oLines) {}
    virtual QString GetFooter() { return {}; }
    virtual void DoGenerateLine(TDBAccess* iDatabase, IPlaylistItem* iItem, QString& oLine) = 0;
    // The items are written in a fresh random order.
    virtual bool IsShuffled() { return false; }
    // False: Windows-1252; true: UTF-8.
    virtual bool WritesUTF8() { return false; }
};

// Every library importer and exporter class, for the program's factory.
void RegisterLibraryIOClasses(IFactory* iFactory);
