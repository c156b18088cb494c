// The exporters: import files of outside music schedulers, custom text, playlist files and
// Raduga album and rotation files; and the registration of every library class.
#include "scheduler/libraryio/library_formats.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/persist/progress.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "classes/xml/strings_text.h"
#include "dbclient/access/db_access.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlistio/storage/playlist_storage.h"
#include "tools/expand/expand_variables.h"

#include <cmath>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using namespace DBTypes;

namespace {

// Decides for the Powergold, MusicMaster and MusicGen exporters alike which ID identifies an item:
// the external one when the database has this option set, otherwise the database ID.
bool UsesExternalIDs(TDBAccess* iDatabase) { return iDatabase->GetOptions().Contains(dboUseExternalIDs); }

// Cuts longer text to the width, pads shorter text with spaces and adds one separating space, so
// the result has iWidth + 1 characters: "AB" at width 4 becomes "AB" and three spaces. Empty text
// gives a blank column, which keeps later columns in place.
QString FixedColumn(const QString& iText, int iWidth) { return iText.left(iWidth).leftJustified(iWidth, u' ') + u' '; }

// Only builds the message; the Raduga exporters throw it themselves.
QString NonFileError(IPlaylistItem* iItem)
{
    return FormatPercentS(TranslateText("Error: Cannot export the item \"%s\" - only files are supported."),
                          {iItem->GetTitle()});
}

}  // namespace

// ---- Outside music schedulers

void TPowergoldDBExporter::DeclareClass(TClassDecl& c)
{
    c.ID("Powergold").Description("Powergold Import File").Add<SupportsExtensionAttribute>(u"txt"_s);
}

// Writes five comma text fields: ID, title, artist, file name and length in milliseconds.
void TPowergoldDBExporter::DoGenerateLine(TDBAccess* iDatabase, IPlaylistItem* iItem, QString& oLine)
{
    // Only the database ID is padded with zeros; an external ID goes out as it is stored.
    const QString id = UsesExternalIDs(iDatabase) ? iItem->GetExternalID() : ZeroPaddedID(iItem->GetDatabaseID());
    const double duration = iItem->GetDuration();
    // Fractions of a millisecond are dropped, so 183.4567 s becomes 183456. A duration of 0 leaves
    // the field empty instead of writing "0".
    oLine = CommaTextFromLines({id, iItem->GetTitle(), iItem->GetArtist(), ItemFilename(iItem),
                                duration == 0 ? QString() : QString::number(qint64(std::trunc(duration * 1000)))});
}

void TMusicMasterDBExporter::DeclareClass(TClassDecl& c)
{
    // The deprecation stands in the description only: the class is still registered at the end.
    c.ID("MusicMaster").Description("MusicMaster Import File (deprecated)").Add<SupportsExtensionAttribute>(u"txt"_s);
}

// Builds nine fields joined by tabs: ID, artist, title, full duration, effective playback
// duration, three ramps and the file name.
void TMusicMasterDBExporter::DoGenerateLine(TDBAccess* iDatabase, IPlaylistItem* iItem, QString& oLine)
{
    const auto time = [](double iSeconds) { return FormatSeconds(u"nn:ss"_s, false, iSeconds); };
    QStringList fields{UsesExternalIDs(iDatabase) ? iItem->GetExternalID() : iItem->GetDatabaseID(), iItem->GetArtist(),
                       iItem->GetTitle(), time(iItem->GetDuration()), time(iItem->GetEffectivePlaybackDuration())};
    // Cue positions are asked for only when the item is cueable; for others each ramp counts as 0.
    const bool cueable = iItem->IsCueable();
    for (TCuePositionType ramp : {ptRamp1, ptRamp2, ptRamp3}) {
        const double position = cueable ? iItem->GetCuePosition(ramp) : 0;
        // A ramp that is not set still adds an empty field, so the file name stays in the ninth
        // column.
        fields << (position > 0 ? time(position) : QString());
    }
    fields << ItemFilename(iItem);
    oLine = fields.join(u'\t');
}

void TMusicGenDBExporter::DeclareClass(TClassDecl& c)
{
    c.ID("MusicGen").Description("MusicGen Import File").Add<SupportsExtensionAttribute>(u"txt"_s);
}

// Puts the column titles below whatever the base class writes. The titles are filled with
// underscores to the column widths used in DoGenerateLine, so a width changed there must change
// here too.
void TMusicGenDBExporter::WriteHeader(TDBAccess* iDatabase, IPersistentArray* iItems, QStringList& oLines)
{
    TLineBasedDBLibraryExporter::WriteHeader(iDatabase, iItems, oLines);
    // The file name column is 255 wide: the 8 letters of FILENAME and 247 underscores.
    oLines << u"IDENT_____ TITEL___________________________________ INTERPRET_______________________________ "
              u"KATEGORIE___________ RAMP_ IC-EOM__ "_s +
                  u"FILENAME"_s + QString(255 - 8, u'_') +
                  u" TT______ EOM_MS__ CHAR I-CH O-CH SP PR AUX_____________________"_s;
}

// Builds a record of 15 fixed columns, 449 characters with the space after each one, in the order
// of the header titles.
void TMusicGenDBExporter::DoGenerateLine(TDBAccess* iDatabase, IPlaylistItem* iItem, QString& oLine)
{
    const double effective = iItem->GetEffectivePlaybackDuration();
    // An item that is not cueable leaves the ramp column blank.
    const QString ramp =
        iItem->IsCueable() ? QString::number(qint64(std::trunc(iItem->GetCuePosition(ptRamp1))) * 1000) : QString();
    // The effective playback duration appears twice, as a time and as milliseconds filled to eight
    // digits (183.5 s gives 00183500); the full duration has its own column after the file name.
    // The category column and the last six columns have no source here and are written blank.
    oLine = FixedColumn(UsesExternalIDs(iDatabase) ? iItem->GetExternalID() : iItem->GetDatabaseID(), 10) +
            FixedColumn(iItem->GetTitle(), 40) + FixedColumn(iItem->GetArtist(), 40) + FixedColumn({}, 20) +
            FixedColumn(ramp, 5) + FixedColumn(FormatSeconds(u"hh:nn:ss"_s, false, effective), 8) +
            FixedColumn(ItemFilename(iItem), 255) + FixedColumn(FormatSeconds(u"hh:nn:ss"_s, false, iItem->GetDuration()), 8) +
            FixedColumn(u"%1"_s.arg(qint64(std::trunc(effective * 1000)), 8, 10, QChar(u'0')), 8) + FixedColumn({}, 4) +
            FixedColumn({}, 4) + FixedColumn({}, 4) + FixedColumn({}, 2) + FixedColumn({}, 2) + FixedColumn({}, 24);
}

// ---- Custom text

void TCustomDBLibraryExporter::DeclareClass(TClassDecl& c)
{
    c.ID("CustomText").Description("Text file (custom format)").Add<SupportsExtensionAttribute>(u"txt"_s);
}

// Runs the base class's questions first, then asks for the output format. False means that one of
// the two was not answered.
bool TCustomDBLibraryExporter::SetupInteractive(IStrings* iSettings)
{
    // A copy until both answers are in: a cancelled format leaves the file as it was too.
    Ref<IStrings> answers = iSettings->Clone();
    if (!TLineBasedDBLibraryExporter::SetupInteractive(answers.get()))
        return false;
    const TLibraryExportDialogs dialogs = LibraryExportDialogs();
    QString format;
    // A dialog function that is not installed counts as a cancel, so it must be tested before the
    // call.
    if (!dialogs.InputWithHistory ||
        !dialogs.InputWithHistory(Instance(), u"CustomDBTextExport"_s, TranslateText("Library Export"),
                                  TranslateText("Enter output format"), format))
        return false;
    answers->SetValue(u"Format"_s, format);
    // Fills the caller's own object in one step, so the new format and the base class's answers
    // arrive together.
    iSettings->Assign(answers.get());
    return true;
}

// The format is read from the settings for each item; the database is not needed.
void TCustomDBLibraryExporter::DoGenerateLine(TDBAccess*, IPlaylistItem* iItem, QString& oLine)
{
    oLine = ExpandItemVars(Instance(), iItem, fSettings->GetValue(u"Format"_s));
}

// ---- Playlist files

void TPlaylistDBLibraryExporter::DeclareClass(TClassDecl& c)
{
    // No file extension is declared here, as the playlist exporter chosen in the dialog determines
    // the kind of file.
    c.ID("Playlist").Description("Playlist file").TypeDescription("Database export filter");
}

// The dialog starts from the stored file name and class and changes local copies, so a cancel
// leaves the settings untouched.
bool TPlaylistDBLibraryExporter::SetupInteractive(IStrings* iSettings)
{
    const TLibraryExportDialogs dialogs = LibraryExportDialogs();
    QString filename = iSettings->GetValue(u"Filename"_s);
    QString exporterClass = iSettings->GetValue(u"ExporterClass"_s);
    if (!dialogs.SavePlaylist || !dialogs.SavePlaylist(Instance(), TranslateText("Save playlist"), filename, exporterClass))
        return false;
    iSettings->SetValue(u"Filename"_s, filename);
    // ExportItems creates its exporter from this class ID, so it must be stored together with the
    // file name.
    iSettings->SetValue(u"ExporterClass"_s, exporterClass);
    return true;
}

// Gathers the items in a temporary playlist and lets the chosen playlist exporter write the file.
void TPlaylistDBLibraryExporter::ExportItems(TDBAccess* iDatabase, IPersistentArray* iItems, IStrings* iSettings,
                                             IProgressIndicator* iPI)
{
    IFactory* factory = FactoryOf(Instance());
    // The exporter first: an unknown class writes nothing.
    Ref<IPlaylistExporter> exporter =
        QueryRef<IPlaylistExporter>(factory->CreateObjectByClassID(IID_IPlaylistExporter, iSettings->GetValue(u"ExporterClass"_s)));
    if (!exporter)
        throw ELibraryIOError(u"Unknown class: %1"_s.arg(iSettings->GetValue(u"ExporterClass"_s)));
    Ref<IPlaylist> playlist = factory->CreatePlaylist();
    {
        // The inner block ends this update before SavePlaylist reads the playlist.
        TUpdateScope update(*playlist->GetImplementor());
        // A missing item array counts as empty: a playlist without items is still saved.
        const int count = iItems ? iItems->GetCount() : 0;
        // Through the library: the documents name files by storage, the playlist file names
        // them as this computer reaches them.
        for (int i = 0; i < count; ++i)
            playlist->Add(iDatabase->DeserializePlaylistItem(iItems->GetItem(i)->AsObject().get()).get());
    }
    exporter->SavePlaylist(playlist.get(), iSettings->GetValue(u"Filename"_s), iPI);
}

// ---- Raduga

void TBaseRadugaAlbumDBExporter::DeclareClass(TClassDecl&) {}
void TRadugaAlbumDBExporter::DeclareClass(TClassDecl& c)
{
    c.ID("RadugaAlbum").Description("Raduga Album").Add<SupportsExtensionAttribute>(u"alb"_s);
}
void TShuffledRadugaAlbumDBExporter::DeclareClass(TClassDecl& c)
{
    c.ID("ShuffledRadugaAlbum").Description("Raduga Album, shuffled").Add<SupportsExtensionAttribute>(u"alb"_s);
}

// The line is the file name alone. An item that is not a file raises an error instead of being
// skipped.
void TBaseRadugaAlbumDBExporter::DoGenerateLine(TDBAccess*, IPlaylistItem* iItem, QString& oLine)
{
    if (!iItem->IsFile())
        throw ELibraryIOError(NonFileError(iItem));
    oLine = ItemFilename(iItem);
}

// The base declares no ID because only its two derived classes are registered.
void TBaseRadugaRotationDBExporter::DeclareClass(TClassDecl&) {}
void TRadugaRotationDBExporter::DeclareClass(TClassDecl& c)
{
    c.ID("RadugaRotation").Description("Raduga Rotation").Add<SupportsExtensionAttribute>(u"rotation"_s);
}
void TShuffledRadugaRotationDBExporter::DeclareClass(TClassDecl& c)
{
    c.ID("ShuffledRadugaRotation").Description("Raduga Rotation, shuffled").Add<SupportsExtensionAttribute>(u"rotation"_s);
}

// Every export numbers its entries from 1, also a second export of the same object.
void TBaseRadugaRotationDBExporter::BeginExport(TDBAccess*) { fIndex = 0; }

// The count covers the whole array, which fits the entries because an item that is not a file
// raises an error rather than leaving a gap. A missing array gives NumberOfEntries=0.
void TBaseRadugaRotationDBExporter::WriteHeader(TDBAccess*, IPersistentArray* iItems, QStringList& oLines)
{
    oLines << u"[playlist]"_s << u"NumberOfEntries=%1"_s.arg(iItems ? iItems->GetCount() : 0) << u"NextIndex=1"_s;
}

void TBaseRadugaRotationDBExporter::DoGenerateLine(TDBAccess*, IPlaylistItem* iItem, QString& oLine)
{
    // Counts before use, so after the reset in BeginExport the first line is File1.
    ++fIndex;
    if (!iItem->IsFile())
        throw ELibraryIOError(NonFileError(iItem));
    // The file name is inserted last, so a "%1" within it stays as it is and is not taken for a
    // placeholder.
    oLine = u"File%1=%2"_s.arg(fIndex).arg(ItemFilename(iItem));
}

// ---- Registration

void RegisterLibraryIOClasses(IFactory* iFactory)
{
    // A new importer must be added here to be registered with the others; the shared base classes
    // stay out.
    const TClassInfo* importers[] = {
        &TCSVDBImporter::ClassInfo(),         &TExactCSVDBImporter::ClassInfo(),      &TSAM4DBImporter::ClassInfo(),
        &TSAM4NewDBImporter::ClassInfo(),     &TCarmenDigitalDBImporter::ClassInfo(), &TCarmenJinglesDBImporter::ClassInfo(),
        &TGSelectorDBImporter::ClassInfo(),   &TGSelectorLinkDBImporter::ClassInfo(), &TDRS2006v3DBImporter::ClassInfo(),
    };
    for (const TClassInfo* info : importers)
        iFactory->RegisterClass(IID_IDBLibraryImporter, CreateAdapter(*info).get(), 0);
    // The same holds for exporters, which are registered under their own interface ID. Shuffled
    // variants are separate classes and need their own entries.
    const TClassInfo* exporters[] = {
        &TCSVDBExporter::ClassInfo(),
        &TCSVNoIDsDBExporter::ClassInfo(),
        &TCSVZeroPadDBExporter::ClassInfo(),
        &TPowergoldDBExporter::ClassInfo(),
        &TMusicMasterDBExporter::ClassInfo(),
        &TMusicGenDBExporter::ClassInfo(),
        &TCustomDBLibraryExporter::ClassInfo(),
        &TPlaylistDBLibraryExporter::ClassInfo(),
        &TRadugaAlbumDBExporter::ClassInfo(),
        &TShuffledRadugaAlbumDBExporter::ClassInfo(),
        &TRadugaRotationDBExporter::ClassInfo(),
        &TShuffledRadugaRotationDBExporter::ClassInfo(),
    };
    for (const TClassInfo* info : exporters)
        iFactory->RegisterClass(IID_IDBLibraryExporter, CreateAdapter(*info).get(), 0);
}
