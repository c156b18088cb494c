#pragma once
// The library formats: the own CSV exchange format, the song lists of other broadcast systems
// (SAM4, DRS2006, GSelector, Carmen), the import files of outside music schedulers, custom
// text, playlist files and Raduga album and rotation files.
#include "scheduler/libraryio/library_storage.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QVariant>

#include <memory>

// ---- CSV: one header line naming the columns, one line per item, UTF-8.

class TBaseCSVDBImporter : public TLineBasedDBImporter {
    SENDALON_CLASS(TBaseCSVDBImporter, TLineBasedDBImporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TLineBasedDBImporter::TLineBasedDBImporter;

protected:
    ~TBaseCSVDBImporter() override = default;
    void BeginImport(TDBAccess* iDatabase) override;
    void ImportLine(TDBAccess* iDatabase, const QString& iLine, const TItemCallback& iCallbackModified,
                    const TItemCallback& iCallbackNew, QString& oStatus) override;
    bool ReadsUTF8() override { return true; }
    // Records: a line break inside a quoted value belongs to the value.
    QStringList SplitLines(const QString& iText) override { return SplitDelimitedRecords(iText); }
    virtual bool ExactMatch() { return false; }

private:
    Ref<IPlaylistItem> MatchArtistTitle(TDBAccess* iDatabase, const QString& iArtist, const QString& iTitle);

    QStringList fFields;
    QChar fDelimiter = u',';
    bool fFirstLine = true;
    // Lower-cased artist: the item documents the library returned for it.
    QHash<QString, Ref<IPersistentArray>> fTitleCache;
};

class TCSVDBImporter final : public TBaseCSVDBImporter {
    SENDALON_CLASS(TCSVDBImporter, TBaseCSVDBImporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseCSVDBImporter::TBaseCSVDBImporter;
};

class TExactCSVDBImporter final : public TBaseCSVDBImporter {
    SENDALON_CLASS(TExactCSVDBImporter, TBaseCSVDBImporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseCSVDBImporter::TBaseCSVDBImporter;

protected:
    bool ExactMatch() override { return true; }
};

class TBaseCSVDBExporter : public TLineBasedDBLibraryExporter {
    SENDALON_CLASS(TBaseCSVDBExporter, TLineBasedDBLibraryExporter)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TBaseCSVDBExporter(IInstanceData* iInstance);

protected:
    ~TBaseCSVDBExporter() override = default;
    void WriteHeader(TDBAccess* iDatabase, IPersistentArray* iItems, QStringList& oLines) override;
    void DoGenerateLine(TDBAccess* iDatabase, IPlaylistItem* iItem, QString& oLine) override;
    bool WritesUTF8() override { return true; }
    virtual QString IDText(const QString& iDatabaseID) { return iDatabaseID; }

private:
    // The column of an attribute name as the item spells it, -1 for none.
    int AttributeColumn(const QString& iName);

    QStringList fFields;
    // Lower-cased name of a column after the fixed ones: its position in fFields (attributes
    // fill these columns only).
    QHash<QString, int> fAttributeColumn;
    // The answers of AttributeColumn by the name as spelled, for the export's run.
    QHash<QString, int> fColumnOfName;
    QChar fCSVDelimiter = u',';
    QChar fCSVQuoteChar = u'"';
    bool fCSVFilterNewline = false;
};

class TCSVDBExporter final : public TBaseCSVDBExporter {
    SENDALON_CLASS(TCSVDBExporter, TBaseCSVDBExporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseCSVDBExporter::TBaseCSVDBExporter;
};

class TCSVNoIDsDBExporter final : public TBaseCSVDBExporter {
    SENDALON_CLASS(TCSVNoIDsDBExporter, TBaseCSVDBExporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseCSVDBExporter::TBaseCSVDBExporter;

protected:
    QString IDText(const QString&) override { return {}; }
};

class TCSVZeroPadDBExporter final : public TBaseCSVDBExporter {
    SENDALON_CLASS(TCSVZeroPadDBExporter, TBaseCSVDBExporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseCSVDBExporter::TBaseCSVDBExporter;

protected:
    QString IDText(const QString& iDatabaseID) override { return ZeroPaddedID(iDatabaseID); }
};

// ---- SAM4 song lists: update existing items only.

class TBaseSAM4DBImporter : public TLineBasedDBImporter {
    SENDALON_CLASS(TBaseSAM4DBImporter, TLineBasedDBImporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TLineBasedDBImporter::TLineBasedDBImporter;

protected:
    // Column positions, -1 where the format has none.
    struct TLayout {
        int Count;
        const char* HeaderMarker;
        int Filename, Artist, Title, Comment, SongType, Cue, Album, ISRC, Year, Genre, Picture, Status;
        bool HeaderStatusSkipped;
    };
    ~TBaseSAM4DBImporter() override = default;
    virtual const TLayout& Layout() = 0;
    void BeginImport(TDBAccess* iDatabase) override;
    void ImportLine(TDBAccess* iDatabase, const QString& iLine, const TItemCallback& iCallbackModified,
                    const TItemCallback& iCallbackNew, QString& oStatus) override;

private:
    bool fImportArtist = true, fImportTitle = true, fImportComment = true, fImportCueIn = true, fImportRamp = true,
         fImportFadeOut = true, fImportAttributes = true, fImportSongType = true;
    const QRegularExpression fCueIn{QStringLiteral("c=(\\d+)")}, fRamp{QStringLiteral("i=(\\d+)")},
        fFadeOut{QStringLiteral("f=(\\d+)")}, fStartNext{QStringLiteral("x=(\\d+)")};
};

class TSAM4DBImporter final : public TBaseSAM4DBImporter {
    SENDALON_CLASS(TSAM4DBImporter, TBaseSAM4DBImporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseSAM4DBImporter::TBaseSAM4DBImporter;

protected:
    const TLayout& Layout() override;
};

class TSAM4NewDBImporter final : public TBaseSAM4DBImporter {
    SENDALON_CLASS(TSAM4NewDBImporter, TBaseSAM4DBImporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseSAM4DBImporter::TBaseSAM4DBImporter;

protected:
    const TLayout& Layout() override;
};

// ---- DRS2006 v3 song data: file names relative to the first storage, UTF-8.

class TDRS2006v3DBImporter final : public TLineBasedDBImporter {
    SENDALON_CLASS(TDRS2006v3DBImporter, TLineBasedDBImporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TLineBasedDBImporter::TLineBasedDBImporter;

protected:
    void BeginImport(TDBAccess* iDatabase) override;
    void ImportLine(TDBAccess* iDatabase, const QString& iLine, const TItemCallback& iCallbackModified,
                    const TItemCallback& iCallbackNew, QString& oStatus) override;
    bool ReadsUTF8() override { return true; }

private:
    QString fStorageLocation;
    QString fDelimiter;
    bool fImportArtist = true, fImportTitle = true, fImportAlbum = true, fImportYear = true, fImportComment = true,
         fImportEndType = true, fImportRamp = true, fImportFadeOut = true, fImportCategory = true;
};

// ---- GSelector song and link XML.

class TBaseGSelectorDBImporter : public TBaseDBImporter {
    SENDALON_CLASS(TBaseGSelectorDBImporter, TBaseDBImporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseDBImporter::TBaseDBImporter;

    void ImportWithCallback(TDBAccess* iDatabase, const QString& iFilename, const TItemCallback& iCallbackModified,
                            const TItemCallback& iCallbackNew, IProgressIndicator* iProgressIndicator) override;

protected:
    ~TBaseGSelectorDBImporter() override = default;
    virtual bool IsLink() = 0;
};

class TGSelectorDBImporter final : public TBaseGSelectorDBImporter {
    SENDALON_CLASS(TGSelectorDBImporter, TBaseGSelectorDBImporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseGSelectorDBImporter::TBaseGSelectorDBImporter;

protected:
    bool IsLink() override { return false; }
};

class TGSelectorLinkDBImporter final : public TBaseGSelectorDBImporter {
    SENDALON_CLASS(TGSelectorLinkDBImporter, TBaseGSelectorDBImporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseGSelectorDBImporter::TBaseGSelectorDBImporter;

protected:
    bool IsLink() override { return true; }
};

// ---- Carmen Access databases, read through a table source.

// One table of a database file, walked record by record. Field throws ELibraryIOError for a
// name the table does not have; a null field reads as an invalid variant.
class IDBTableSource {
public:
    virtual ~IDBTableSource() = default;
    virtual int RecordCount() = 0;
    // Moves to the next record (the first on the first call); false at the end.
    virtual bool Next() = 0;
    virtual QVariant Field(const QString& iName) = 0;
};
// A table of rows of named texts (the first row names the columns); what a table reader hands
// over, and what tests build.
std::unique_ptr<IDBTableSource> MakeTextTableSource(const QList<QStringList>& iRows);
// A table of comma text as a table reader writes it: the first record names the columns; the
// values are split strictly and may hold line breaks inside quotes; empty records are left out.
std::unique_ptr<IDBTableSource> MakeCommaTextTableSource(const QString& iText);
// The table iTable of an Access file, read with mdb-export. ELibraryIOError when the tool, the
// file or the table is missing.
std::unique_ptr<IDBTableSource> OpenMDBTable(const QString& iFilename, const QString& iTable);

class TBaseMDBDBImporter : public TBaseDBImporter {
    SENDALON_CLASS(TBaseMDBDBImporter, TBaseDBImporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseDBImporter::TBaseDBImporter;

    void ImportWithCallback(TDBAccess* iDatabase, const QString& iFilename, const TItemCallback& iCallbackModified,
                            const TItemCallback& iCallbackNew, IProgressIndicator* iProgressIndicator) override;
    // The records of an open table.
    void ImportFromSource(TDBAccess* iDatabase, IDBTableSource* iSource, const TItemCallback& iCallbackModified,
                          const TItemCallback& iCallbackNew, IProgressIndicator* iProgressIndicator);
    virtual QString GetTableName() = 0;

protected:
    ~TBaseMDBDBImporter() override = default;
    virtual void ImportRecord(TDBAccess* iDatabase, IDBTableSource* iDataSet, const TItemCallback& iCallbackModified,
                              const TItemCallback& iCallbackNew, QString& oStatus) = 0;
};

class TCarmenDigitalDBImporter final : public TBaseMDBDBImporter {
    SENDALON_CLASS(TCarmenDigitalDBImporter, TBaseMDBDBImporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseMDBDBImporter::TBaseMDBDBImporter;
    QString GetTableName() override { return QStringLiteral("audio"); }

protected:
    void ImportRecord(TDBAccess* iDatabase, IDBTableSource* iDataSet, const TItemCallback& iCallbackModified,
                      const TItemCallback& iCallbackNew, QString& oStatus) override;
};

class TCarmenJinglesDBImporter final : public TBaseMDBDBImporter {
    SENDALON_CLASS(TCarmenJinglesDBImporter, TBaseMDBDBImporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseMDBDBImporter::TBaseMDBDBImporter;
    QString GetTableName() override { return QStringLiteral("Jingles"); }

protected:
    void ImportRecord(TDBAccess* iDatabase, IDBTableSource* iDataSet, const TItemCallback& iCallbackModified,
                      const TItemCallback& iCallbackNew, QString& oStatus) override;
};

// ---- Import files of outside music schedulers, Windows-1252.

#define SENDALON_LIBRARY_LINE_EXPORTER(Name, Extra)                                              \
    class Name final : public TLineBasedDBLibraryExporter {                                      \
        SENDALON_CLASS(Name, TLineBasedDBLibraryExporter)                                        \
    public:                                                                                      \
        static void DeclareClass(TClassDecl& c);                                                 \
        using TLineBasedDBLibraryExporter::TLineBasedDBLibraryExporter;                          \
                                                                                                 \
    protected:                                                                                   \
        void DoGenerateLine(TDBAccess* iDatabase, IPlaylistItem* iItem, QString& oLine) override; \
        Extra                                                                                    \
    }

SENDALON_LIBRARY_LINE_EXPORTER(TPowergoldDBExporter, );
SENDALON_LIBRARY_LINE_EXPORTER(TMusicMasterDBExporter, );
SENDALON_LIBRARY_LINE_EXPORTER(TMusicGenDBExporter,
                               void WriteHeader(TDBAccess* iDatabase, IPersistentArray* iItems, QStringList& oLines) override;);
// The "Format" setting with the item's variables expanded, one line per item.
SENDALON_LIBRARY_LINE_EXPORTER(TCustomDBLibraryExporter, public: bool SetupInteractive(IStrings* iSettings) override;);

// ---- Playlist files: the items as a playlist saved by a playlist exporter.

class TPlaylistDBLibraryExporter final : public TBaseFileStorage, public virtual IDBLibraryExporter {
    SENDALON_CLASS(TPlaylistDBLibraryExporter, TBaseFileStorage)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseFileStorage::TBaseFileStorage;
    bool SetupInteractive(IStrings* iSettings) override;
    void ExportItems(TDBAccess* iDatabase, IPersistentArray* iItems, IStrings* iSettings, IProgressIndicator* iPI) override;
};

// ---- Raduga album and rotation files: file items only.

class TBaseRadugaAlbumDBExporter : public TLineBasedDBLibraryExporter {
    SENDALON_CLASS(TBaseRadugaAlbumDBExporter, TLineBasedDBLibraryExporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TLineBasedDBLibraryExporter::TLineBasedDBLibraryExporter;

protected:
    ~TBaseRadugaAlbumDBExporter() override = default;
    void DoGenerateLine(TDBAccess* iDatabase, IPlaylistItem* iItem, QString& oLine) override;
};

class TBaseRadugaRotationDBExporter : public TLineBasedDBLibraryExporter {
    SENDALON_CLASS(TBaseRadugaRotationDBExporter, TLineBasedDBLibraryExporter)
public:
    static void DeclareClass(TClassDecl& c);
    using TLineBasedDBLibraryExporter::TLineBasedDBLibraryExporter;

protected:
    ~TBaseRadugaRotationDBExporter() override = default;
    void BeginExport(TDBAccess* iDatabase) override;
    void WriteHeader(TDBAccess* iDatabase, IPersistentArray* iItems, QStringList& oLines) override;
    void DoGenerateLine(TDBAccess* iDatabase, IPlaylistItem* iItem, QString& oLine) override;

private:
    int fIndex = 0;
};

#define SENDALON_RADUGA_EXPORTER(Name, Base, Shuffled)          \
    class Name final : public Base {                            \
        SENDALON_CLASS(Name, Base)                              \
    public:                                                     \
        static void DeclareClass(TClassDecl& c);                \
        using Base::Base;                                       \
                                                                \
    protected:                                                  \
        bool IsShuffled() override { return Shuffled; }         \
    }

SENDALON_RADUGA_EXPORTER(TRadugaAlbumDBExporter, TBaseRadugaAlbumDBExporter, false);
SENDALON_RADUGA_EXPORTER(TShuffledRadugaAlbumDBExporter, TBaseRadugaAlbumDBExporter, true);
SENDALON_RADUGA_EXPORTER(TRadugaRotationDBExporter, TBaseRadugaRotationDBExporter, false);
SENDALON_RADUGA_EXPORTER(TShuffledRadugaRotationDBExporter, TBaseRadugaRotationDBExporter, true);
