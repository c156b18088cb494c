#pragma once
// Importers for the playlists and logs other scheduling and playout systems write, one item per
// line. Each class only decides what a line means; reading the file, the per-file state, the hour
// and block requests and the error item in place of a line that cannot be used come from
// TLineBasedPlaylistImporter (playlistio/storage). A line that does not fit its format becomes an
// error item at its place and the rest of the file is read; lines of other hours or blocks are
// skipped silently.
//
// Every regular expression an importer uses is compiled once, when the importer is made, and
// reused for every line of every file it reads. Files of the older systems are written in the
// Windows-1252 code page; unless a byte-order mark says otherwise they are read as such.
#include "playlistio/storage/playlist_storage.h"

#include <QtCore/QRegularExpression>

#include <functional>

class IFactory;

namespace foreignio {

// The fields of a comma text line: commas separate, double quotes group a field, blanks around a
// field are no part of it; a blank inside a name is.
QStringList SplitCommaText(const QString& iLine);
// A spot line of a Zillenbiller advertising file (".sa1", read on its own or as the side file of
// a playlist): two blanks and the spot number, the title in the 25 characters from the 10th
// ("_" written for a blank), the audio file from the 37th character to the end.
struct TZillenbillerSpot {
    QString Filename;
    QString Title;
};
TZillenbillerSpot ReadZillenbillerSpotLine(const QString& iLine);
// Letters with the accents the outside systems drop become their base letter (ä å → a, ö → o,
// Ä Å → A, Ö → O, é è → e, É → E); every other character that is not an ASCII letter, digit or
// "-" becomes "_".
QString SanitizeFileName(const QString& iText);
// The item type whose key (without its prefix, any case) is iKey; iDefault when none is.
SendalonTypes::TPlaylistItemType ItemTypeFromKey(const QString& iKey, SendalonTypes::TPlaylistItemType iDefault);
// A set of import tasks written as keys between commas ("-" none, "All" every task); iDefault
// when the text is empty or names a task that does not exist.
SendalonTypes::TFileImportTasks ImportTasksFromText(const QString& iText, const SendalonTypes::TFileImportTasks& iDefault);
// Lines of a file in the Windows-1252 code page, or in UTF-8 / UTF-16 when a byte-order mark
// says so.
QStringList ReadAnsiFileLines(const QString& iFilename);

}  // namespace foreignio

// What the foreign line importers share: the code page their files are read in, the hour and
// block filter, the fixed time of an hour's first item, and the errors of a line.
class TForeignLinePlaylistImporter : public TLineBasedPlaylistImporter {
    SENDALON_CLASS(TForeignLinePlaylistImporter, TLineBasedPlaylistImporter)
public:
    using TLineBasedPlaylistImporter::TLineBasedPlaylistImporter;

protected:
    ~TForeignLinePlaylistImporter() override = default;

    // Windows-1252 unless the class reads UTF-8 (fUTF8).
    QStringList ReadLines(const QString& iFilename) override;
    // True when a line of iLineHour and iLineBlock belongs to the request (-1: no filter).
    static bool Passes(int iHour, int iBlock, int iLineHour, int iLineBlock)
    {
        return (iHour == -1 || iHour == iLineHour) && (iBlock == -1 || iBlock == iLineBlock);
    }
    // When the whole file is read (iHour -1), the first item of a new hour starts at the full
    // hour: timing Hard at hh:00:00, marked customized. fLastHour follows the lines' hours.
    void ApplyNewHourFixedTime(IPlaylistItem* iItem, int iLineHour, int iHour);
    // A line of iLineHour in the logs filtered by hour: nothing when another hour is asked for;
    // otherwise the item iMake gives (none: the line adds nothing) is added, the first of a new
    // hour with its fixed time (ApplyNewHourFixedTime).
    void AddHourLineItem(IPlaylist* iPlaylist, int iHour, int iLineHour, const std::function<Ref<IPlaylistItem>()>& iMake);
    [[noreturn]] static void InvalidLine(const QString& iText = {});
    // "Unable to parse line".
    [[noreturn]] static void UnparsableLine();

    bool fUTF8 = false;
};

// ---- structured text lists

class TCSVPlaylistImporter : public TForeignLinePlaylistImporter {
    SENDALON_CLASS(TCSVPlaylistImporter, TForeignLinePlaylistImporter)
public:
    // "CSV", "CSV file", extension "csv", hour filter. Lines: time "hh:mm...", internal ID,
    // external ID, file name; the first non-empty reference makes the item.
    static void DeclareClass(TClassDecl& c);
    explicit TCSVPlaylistImporter(IInstanceData* iInstance);

protected:
    ~TCSVPlaylistImporter() override = default;
    void ProcessLine(int iLineIndex, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                     IProgressIndicator* iProgressIndicator) override;

    QRegularExpression fTime;
};

class TZaraPlaylistImporter : public TForeignLinePlaylistImporter {
    SENDALON_CLASS(TZaraPlaylistImporter, TForeignLinePlaylistImporter)
public:
    // "Zara", "ZaraStudio Playlist", extension "lst", hour filter. The list has no times: every
    // file line is imported for whatever hour is asked; lines without a TAB (the count at the
    // top) are passed over.
    static void DeclareClass(TClassDecl& c);
    using TForeignLinePlaylistImporter::TForeignLinePlaylistImporter;

protected:
    ~TZaraPlaylistImporter() override = default;
    void ProcessLine(int iLineIndex, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                     IProgressIndicator* iProgressIndicator) override;
};

class TTPIPlaylistImporter : public TForeignLinePlaylistImporter {
    SENDALON_CLASS(TTPIPlaylistImporter, TForeignLinePlaylistImporter)
public:
    // "TPI", "TPI Text Playlist Import File", extensions "txt", "tpi", hour and block filter,
    // UTF-8. Typed lines: options, block starts, dummies, database items, files.
    static void DeclareClass(TClassDecl& c);
    explicit TTPIPlaylistImporter(IInstanceData* iInstance);

protected:
    ~TTPIPlaylistImporter() override = default;
    void ResetState(IPlaylist* iPlaylist, int iHour, int iBlock) override;
    void ProcessLine(int iLineIndex, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                     IProgressIndicator* iProgressIndicator) override;

    QRegularExpression fTime;
    SendalonTypes::TPlaylistItemType fOverrideItemType = SendalonTypes::pitUnknown;
    SendalonTypes::TFileImportTasks fImportTasks;
};

// Lines of time, reference and title; the block of a line is the minute of its time. "#" lines
// are comments, except "# ItemType=key" and "# ImportTasks=set", which apply to the lines after
// them.
class TBaseSimpleCSVPlaylistImporter : public TForeignLinePlaylistImporter {
    SENDALON_CLASS(TBaseSimpleCSVPlaylistImporter, TForeignLinePlaylistImporter)
public:
    // Extensions "csv", "txt", hour and block filter, UTF-8.
    static void DeclareClass(TClassDecl& c);
    explicit TBaseSimpleCSVPlaylistImporter(IInstanceData* iInstance);

protected:
    ~TBaseSimpleCSVPlaylistImporter() override = default;
    void ResetState(IPlaylist* iPlaylist, int iHour, int iBlock) override;
    void ProcessLine(int iLineIndex, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                     IProgressIndicator* iProgressIndicator) override;
    virtual Ref<IPlaylistItem> CreateItem(const QString& iReference, const QString& iTitle) = 0;

    QRegularExpression fTime, fItemTypeOption, fImportTasksOption;
    SendalonTypes::TPlaylistItemType fOverrideItemType = SendalonTypes::pitUnknown;
    SendalonTypes::TFileImportTasks fImportTasks;
};

class TSimpleCSVInternalIDPlaylistImporter : public TBaseSimpleCSVPlaylistImporter {
    SENDALON_CLASS(TSimpleCSVInternalIDPlaylistImporter, TBaseSimpleCSVPlaylistImporter)
public:
    // "SimpleCSVInternalID", "Simple CSV File (Internal ID)".
    static void DeclareClass(TClassDecl& c);
    using TBaseSimpleCSVPlaylistImporter::TBaseSimpleCSVPlaylistImporter;

protected:
    ~TSimpleCSVInternalIDPlaylistImporter() override = default;
    Ref<IPlaylistItem> CreateItem(const QString& iReference, const QString& iTitle) override;
};

class TSimpleCSVExternalIDPlaylistImporter : public TBaseSimpleCSVPlaylistImporter {
    SENDALON_CLASS(TSimpleCSVExternalIDPlaylistImporter, TBaseSimpleCSVPlaylistImporter)
public:
    // "SimpleCSVExternalID", "Simple CSV File (External ID)".
    static void DeclareClass(TClassDecl& c);
    using TBaseSimpleCSVPlaylistImporter::TBaseSimpleCSVPlaylistImporter;

protected:
    ~TSimpleCSVExternalIDPlaylistImporter() override = default;
    Ref<IPlaylistItem> CreateItem(const QString& iReference, const QString& iTitle) override;
};

class TSimpleCSVFilenamePlaylistImporter : public TBaseSimpleCSVPlaylistImporter {
    SENDALON_CLASS(TSimpleCSVFilenamePlaylistImporter, TBaseSimpleCSVPlaylistImporter)
public:
    // "SimpleCSVFilename", "Simple CSV File (Filename)": the reference is an audio file, a
    // non-empty title replaces the file's.
    static void DeclareClass(TClassDecl& c);
    using TBaseSimpleCSVPlaylistImporter::TBaseSimpleCSVPlaylistImporter;

protected:
    ~TSimpleCSVFilenamePlaylistImporter() override = default;
    Ref<IPlaylistItem> CreateItem(const QString& iReference, const QString& iTitle) override;
};

// ---- scheduler logs: one pattern per format, the item by a database reference or a file

// A format recognised by one regular expression, given by the class when it is made.
class TPatternLogPlaylistImporter : public TForeignLinePlaylistImporter {
    SENDALON_CLASS(TPatternLogPlaylistImporter, TForeignLinePlaylistImporter)
public:
    TPatternLogPlaylistImporter(IInstanceData* iInstance, const QString& iPattern);

protected:
    ~TPatternLogPlaylistImporter() override = default;

    QRegularExpression fPattern;
};

#define SENDALON_PATTERN_LOG_IMPORTER(Name, Parent)                                                            \
    class Name : public Parent {                                                                               \
        SENDALON_CLASS(Name, Parent)                                                                           \
    public:                                                                                                    \
        static void DeclareClass(TClassDecl& c);                                                               \
        explicit Name(IInstanceData* iInstance);                                                               \
                                                                                                               \
    protected:                                                                                                 \
        ~Name() override = default;                                                                            \
        void ProcessLine(int iLineIndex, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,    \
                         IProgressIndicator* iProgressIndicator) override;                                     \
    };

// "Powergold": a time and an ID anywhere in the line.
SENDALON_PATTERN_LOG_IMPORTER(TPowergoldPlaylistImporter, TPatternLogPlaylistImporter)
// "MusicGen": ID, then the time.
SENDALON_PATTERN_LOG_IMPORTER(TMusicGenPlaylistImporter, TPatternLogPlaylistImporter)
// "DynaMix": start, file, length, title; the block is minute × 100 + second of the start.
SENDALON_PATTERN_LOG_IMPORTER(TDynaMixPlaylistImporter, TPatternLogPlaylistImporter)
// "SRText" (UTF-8): names become ".wav" files beside the log.
SENDALON_PATTERN_LOG_IMPORTER(TSRTextPlaylistImporter, TPatternLogPlaylistImporter)
// "Meridian": a file, its title and length between bars.
SENDALON_PATTERN_LOG_IMPORTER(TMeridianPlaylistImporter, TPatternLogPlaylistImporter)

// "MusicMaster" and "Ukimedia": comma text with the time in field 0.
class TMusicMasterPlaylistImporter : public TPatternLogPlaylistImporter {
    SENDALON_CLASS(TMusicMasterPlaylistImporter, TPatternLogPlaylistImporter)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TMusicMasterPlaylistImporter(IInstanceData* iInstance);

protected:
    ~TMusicMasterPlaylistImporter() override = default;
    void ProcessLine(int iLineIndex, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                     IProgressIndicator* iProgressIndicator) override;
};

class TUkimediaPlaylistImporter : public TPatternLogPlaylistImporter {
    SENDALON_CLASS(TUkimediaPlaylistImporter, TPatternLogPlaylistImporter)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TUkimediaPlaylistImporter(IInstanceData* iInstance);

protected:
    ~TUkimediaPlaylistImporter() override = default;
    void ProcessLine(int iLineIndex, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                     IProgressIndicator* iProgressIndicator) override;
};

// "DynaMixLST": a start-and-title line, then the file name on the next line.
class TDynaMixLSTPlaylistImporter : public TPatternLogPlaylistImporter {
    SENDALON_CLASS(TDynaMixLSTPlaylistImporter, TPatternLogPlaylistImporter)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TDynaMixLSTPlaylistImporter(IInstanceData* iInstance);

protected:
    ~TDynaMixLSTPlaylistImporter() override = default;
    void ResetState(IPlaylist* iPlaylist, int iHour, int iBlock) override;
    void ProcessLine(int iLineIndex, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                     IProgressIndicator* iProgressIndicator) override;

    int fStartHour = 0;   // of fStartTime
    int fStartBlock = 0;  // minute × 100 + second of fStartTime
    TDateTime fStartTime = 0;
    QString fTitle;
    bool fNextLineIsFilename = false;
};

// "ZillenbillerSA1": an "hh:mm" line opens a break, indented lines are its spots.
class TZillenbillerSA1PlaylistImporter : public TPatternLogPlaylistImporter {
    SENDALON_CLASS(TZillenbillerSA1PlaylistImporter, TPatternLogPlaylistImporter)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TZillenbillerSA1PlaylistImporter(IInstanceData* iInstance);

protected:
    ~TZillenbillerSA1PlaylistImporter() override = default;
    // Spot lines before the first break header belong to no hour and block.
    void ResetState(IPlaylist* iPlaylist, int iHour, int iBlock) override;
    void ProcessLine(int iLineIndex, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                     IProgressIndicator* iProgressIndicator) override;
};

// "RAMCOMM": records "20" (a break at hh:mm), "11" (a spot), "21" (end of the break). The folder
// and extension of the spots come from the section "RAM-COMM" of the main configuration.
class TRAMCOMMPlaylistImporter : public TForeignLinePlaylistImporter {
    SENDALON_CLASS(TRAMCOMMPlaylistImporter, TForeignLinePlaylistImporter)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TRAMCOMMPlaylistImporter(IInstanceData* iInstance);

protected:
    ~TRAMCOMMPlaylistImporter() override = default;
    void BeginFile(const QString& iFilename) override;
    // Spots before the first break belong to no hour and block.
    void ResetState(IPlaylist* iPlaylist, int iHour, int iBlock) override;
    void ProcessLine(int iLineIndex, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                     IProgressIndicator* iProgressIndicator) override;

    QRegularExpression fTime;
    QString fBaseDir;
    QString fExtension;
};

// Formats whose line gives a database reference: those in an internal-ID and an external-ID
// variant (the variant says how it is looked up) and the fixed-column logs of external IDs.
class TReferenceLogPlaylistImporter : public TPatternLogPlaylistImporter {
    SENDALON_CLASS(TReferenceLogPlaylistImporter, TPatternLogPlaylistImporter)
public:
    using TPatternLogPlaylistImporter::TPatternLogPlaylistImporter;

protected:
    ~TReferenceLogPlaylistImporter() override = default;
    // Where a format's pattern has the hour, the block (the minute) and the reference; the
    // reference is trimmed and looked up with Prefix in front. A line that does not match is
    // unparsable, or passed over when IgnoreUnmatched.
    struct TLayout {
        int HourGroup = 1;
        int BlockGroup = 2;
        int ReferenceGroup = 3;
        QString Prefix;
        bool IgnoreUnmatched = false;
    };
    // The item for a reference: internal or external ID by the variant.
    Ref<IPlaylistItem> CreateItem(const QString& iReference) { return LookupItem(iReference, fExternal ? 1 : 0); }
    void ProcessReferenceLine(const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock, const TLayout& iLayout);

    bool fExternal = false;
};

#define SENDALON_REFERENCE_LOG_IMPORTERS(Base, Internal, External)                                              \
    class Base : public TReferenceLogPlaylistImporter {                                                        \
        SENDALON_CLASS(Base, TReferenceLogPlaylistImporter)                                                    \
    public:                                                                                                    \
        static void DeclareClass(TClassDecl& c);                                                               \
        explicit Base(IInstanceData* iInstance);                                                               \
                                                                                                               \
    protected:                                                                                                 \
        ~Base() override = default;                                                                            \
        void ProcessLine(int iLineIndex, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,    \
                         IProgressIndicator* iProgressIndicator) override;                                     \
    };                                                                                                         \
    class Internal : public Base {                                                                             \
        SENDALON_CLASS(Internal, Base)                                                                         \
    public:                                                                                                    \
        static void DeclareClass(TClassDecl& c);                                                               \
        using Base::Base;                                                                                      \
                                                                                                               \
    protected:                                                                                                 \
        ~Internal() override = default;                                                                        \
    };                                                                                                         \
    class External : public Base {                                                                             \
        SENDALON_CLASS(External, Base)                                                                         \
    public:                                                                                                    \
        static void DeclareClass(TClassDecl& c);                                                               \
        explicit External(IInstanceData* iInstance) : Base(iInstance) { fExternal = true; }                    \
                                                                                                               \
    protected:                                                                                                 \
        ~External() override = default;                                                                        \
    };

// "RadiohostCSC…": "hhmm", a number, the reference.
SENDALON_REFERENCE_LOG_IMPORTERS(TBaseRadiohostCSCPlaylistImporter, TRadiohostCSCInternalIDPlaylistImporter,
                                 TRadiohostCSCExternalIDPlaylistImporter)
// "NaturalLog…": the time, then a 20-character reference.
SENDALON_REFERENCE_LOG_IMPORTERS(TBaseNaturalLogPlaylistImporter, TNaturalLogInternalIDPlaylistImporter,
                                 TNaturalLogExternalIDPlaylistImporter)
// "DutchDalet…": the time, two blanks, a 15-character reference.
SENDALON_REFERENCE_LOG_IMPORTERS(TBaseDutchDaletPlaylistImporter, TDutchDaletInternalIDPlaylistImporter,
                                 TDutchDaletExternalIDPlaylistImporter)
// "TLF…": TAB-separated, the reference in the sixth column; "Starttime" header lines skipped.
SENDALON_REFERENCE_LOG_IMPORTERS(TBaseTLFPlaylistImporter, TTLFInternalIDPlaylistImporter,
                                 TTLFExternalIDPlaylistImporter)

// "AAS", "EPower", "TalpaOMS": fixed columns with an external ID; other lines are passed over.
SENDALON_PATTERN_LOG_IMPORTER(TAASPlaylistImporter, TReferenceLogPlaylistImporter)
SENDALON_PATTERN_LOG_IMPORTER(TEPowerPlaylistImporter, TReferenceLogPlaylistImporter)
SENDALON_PATTERN_LOG_IMPORTER(TTalpaOMSPlaylistImporter, TReferenceLogPlaylistImporter)

#undef SENDALON_PATTERN_LOG_IMPORTER
#undef SENDALON_REFERENCE_LOG_IMPORTERS

// ---- whole-file logs of outside playout systems

class ISXMLNode;

// The Zillenbiller playlist ("pl1"): music, jingles and the top of the hour, one line each; its
// side file of the same name with ".sa1" holds the advertising breaks, which become containers
// placed by their start times. The section "Zillenbiller" of the main configuration gives the
// music folder and the length of the top-of-the-hour dummy.
class TZillenbillerPlaylistImporter : public TBasePlaylistImporter {
    SENDALON_CLASS(TZillenbillerPlaylistImporter, TBasePlaylistImporter)
public:
    // "Zillenbiller", "Zillenbiller", extension "pl1".
    static void DeclareClass(TClassDecl& c);
    explicit TZillenbillerPlaylistImporter(IInstanceData* iInstance);

protected:
    ~TZillenbillerPlaylistImporter() override = default;
    Ref<IPlaylist> DoLoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator) override;

private:
    void ReadBreaks(const QString& iFilename, IPlaylist* iPlaylist);

    QRegularExpression fTopOfHour, fMusicTabs, fMusicBlanks, fJingle, fBreak;
};

// DigAS show files: "SHOW" with "ITEM" children, or "Show" with groups of elements under
// "Track" and "Pool" (each group a title dummy and its elements).
class TBaseDigASPlaylistImporter : public TBasePlaylistImporter {
    SENDALON_CLASS(TBaseDigASPlaylistImporter, TBasePlaylistImporter)
public:
    // Extension "xml".
    static void DeclareClass(TClassDecl& c);
    using TBasePlaylistImporter::TBasePlaylistImporter;

protected:
    ~TBaseDigASPlaylistImporter() override = default;
    Ref<IPlaylist> DoLoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
    // The audio file of a show element; empty for an element without audio.
    virtual QString GetElementFilename(ISXMLNode* iElement) = 0;

private:
    Ref<IPlaylist> ReadGroup(ISXMLNode* iGroup);
};

class TDigASPlaylistImporter : public TBaseDigASPlaylistImporter {
    SENDALON_CLASS(TDigASPlaylistImporter, TBaseDigASPlaylistImporter)
public:
    // "DigASImport", "DigAS": the element's "File_Filename0".
    static void DeclareClass(TClassDecl& c);
    using TBaseDigASPlaylistImporter::TBaseDigASPlaylistImporter;

protected:
    ~TDigASPlaylistImporter() override = default;
    QString GetElementFilename(ISXMLNode* iElement) override;
};

class TSRPortableDigASPlaylistImporter : public TBaseDigASPlaylistImporter {
    SENDALON_CLASS(TSRPortableDigASPlaylistImporter, TBaseDigASPlaylistImporter)
public:
    // "DigASImportPortale", "DigAS (SR Portable)": the audio lies beside the show file, named
    // by performer and title.
    static void DeclareClass(TClassDecl& c);
    using TBaseDigASPlaylistImporter::TBaseDigASPlaylistImporter;

protected:
    ~TSRPortableDigASPlaylistImporter() override = default;
    Ref<IPlaylist> DoLoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
    QString GetElementFilename(ISXMLNode* iElement) override;

    QString fPlaylistFolder;
};

class TDaccordNASPlaylistImporter : public TBasePlaylistImporter {
    SENDALON_CLASS(TDaccordNASPlaylistImporter, TBasePlaylistImporter)
public:
    // "DaccordNAS", "d'accord NAS", extension "nas": an "OnAirTransmission" of elements, media
    // items and containers that hold the elements naming them as parent.
    static void DeclareClass(TClassDecl& c);
    using TBasePlaylistImporter::TBasePlaylistImporter;

protected:
    ~TDaccordNASPlaylistImporter() override = default;
    Ref<IPlaylist> DoLoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
};

class TCarmenCommercialPlaylistImporter : public TBasePlaylistImporter {
    SENDALON_CLASS(TCarmenCommercialPlaylistImporter, TBasePlaylistImporter)
public:
    // "CarmenCommercial", "Carmen Commercial log", extension "rec", hour and block filter: lines
    // "break=ID;ID;…"; the section "CarmenCommercialImport" of the main configuration gives each
    // break name its "hour-block".
    static void DeclareClass(TClassDecl& c);
    using TBasePlaylistImporter::TBasePlaylistImporter;

protected:
    ~TCarmenCommercialPlaylistImporter() override = default;
    Ref<IPlaylist> DoLoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
    Ref<IPlaylist> DoLoadPlaylistPart(const QString& iFilename, int iHour, int iBlock,
                                      IProgressIndicator* iProgressIndicator) override;

private:
    Ref<IPlaylist> Read(const QString& iFilename, int iHour, int iBlock, IProgressIndicator* iProgressIndicator);
};

class TEDTPlaylistImporter : public TBasePlaylistImporter {
    SENDALON_CLASS(TEDTPlaylistImporter, TBasePlaylistImporter)
public:
    // "EDT", "WinMedia EDT", extension "edt" (UTF-8): "Mark" sections, one audio file each,
    // numbered from 0 in the folder named after the EDT file.
    static void DeclareClass(TClassDecl& c);
    explicit TEDTPlaylistImporter(IInstanceData* iInstance);

protected:
    ~TEDTPlaylistImporter() override = default;
    Ref<IPlaylist> DoLoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator) override;

    QRegularExpression fFadeEntry;
};

// The importers above for iFactory; the program installs them with the core module.
void RegisterForeignPlaylistImporters(IFactory* iFactory);
