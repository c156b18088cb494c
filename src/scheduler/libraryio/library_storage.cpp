/*
 * Provides the groundwork for importing and exporting song lists: splitting of delimited text, and
 * base classes that run a transfer while subclasses deal with the format. An import enters at
 * ImportFile, which turns two playlists into callbacks; the line-based form then calls
 * BeginImport, decodes the whole file and hands it on line by line. An export enters at
 * ExportItems, which stores the settings, and the line-based form writes header, item lines and
 * footer through a buffer. The file name for an export must be in the settings beforehand, where
 * SetupInteractive can put it.
 */
#include "scheduler/libraryio/library_storage.h"

#include "app/factory/factory.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "classes/json/document_tree.h"
#include "classes/persist/progress.h"
#include "classes/xml/strings.h"
#include "dbclient/access/db_access.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playlist/cue/cue_sheet.h"  // Windows-1252
#include "playlist/playlist/playlist_intf.h"

#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>

#include <algorithm>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// Guards the object inside Dialogs(). The language makes only its first construction thread-safe,
// not later assignments, so Dialogs() may be called only with this lock held.
std::mutex gDialogsLock;
TLibraryExportDialogs& Dialogs()
{
    static TLibraryExportDialogs sDialogs;
    return sDialogs;
}

}  // namespace

void SetLibraryExportDialogs(TLibraryExportDialogs iDialogs)
{
    std::lock_guard lock(gDialogsLock);
    Dialogs() = std::move(iDialogs);
}

// Returns a copy, so the caller can keep a dialog open without holding the lock, even if the
// dialogs are replaced meanwhile.
TLibraryExportDialogs LibraryExportDialogs()
{
    std::lock_guard lock(gDialogsLock);
    return Dialogs();
}

// Blanks are ordinary characters here. With ";" the line a;"b;c";; gives four fields: a, b;c and
// two empty ones. An empty line gives no field at all, not one empty field.
QStringList SplitDelimitedStrict(QStringView iLine, QChar iDelimiter, QChar iQuote)
{
    QStringList fields;
    const qsizetype n = iLine.size();
    if (n == 0)
        return fields;
    qsizetype i = 0;
    while (true) {
        QString field;
        // A quote counts only as the first character of a field; in ab"c it is plain text. A null
        // quote character switches quoting off.
        if (iLine[i] == iQuote && !iQuote.isNull()) {
            ++i;
            while (i < n) {
                if (iLine[i] == iQuote) {
                    // A doubled quote inside quotes stands for one: "a""b" is read as a"b. Without
                    // a closing quote the field runs to the end of the line.
                    if (i + 1 < n && iLine[i + 1] == iQuote) {
                        field += iQuote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += iLine[i++];
            }
            // What follows the closing quote up to the delimiter is a further field: only then
            // does a delimiter come next.
        } else {
            const qsizetype start = i;
            while (i < n && iLine[i] != iDelimiter)
                ++i;
            field = iLine.mid(start, i - start).toString();
        }
        fields << field;
        if (i >= n)
            break;
        if (iLine[i] == iDelimiter) {
            ++i;
            // A delimiter at the very end announces one more, empty field: "a;" gives a and an
            // empty string.
            if (i >= n) {
                fields << QString();
                break;
            }
        }
    }
    return fields;
}

// Cuts text into records without breaking one at a line end inside quotes. The quotes stay in the
// records, as SplitDelimitedStrict still needs them to find the fields.
QStringList SplitDelimitedRecords(QStringView iText)
{
    QStringList records;
    QString record;
    bool quoted = false, fieldStart = true;
    const qsizetype n = iText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = iText[i];
        if (quoted) {
            record += c;
            if (c == u'"') {
                // Both quotes of a pair are kept and the quoted state goes on; a single one ends
                // it.
                if (i + 1 < n && iText[i + 1] == u'"')
                    record += iText[++i];
                else
                    quoted = false;
            }
            continue;
        }
        if (c == u'\r' || c == u'\n') {
            // CR LF is one line end; counted as two it would add an empty record after each line.
            if (c == u'\r' && i + 1 < n && iText[i + 1] == u'\n')
                ++i;
            records << record;
            record.clear();
            fieldStart = true;
            continue;
        }
        record += c;
        if (c == u'"' && fieldStart)
            quoted = true;
        // Only comma and tab start a new field here, so with another delimiter quotes are
        // recognised only at the beginning of a record.
        fieldStart = c == u',' || c == u'\t';
    }
    // A last record without a line end still counts, while a final line end adds no empty record.
    if (!record.isEmpty())
        records << record;
    return records;
}

// "42" becomes "00000042". Text that is not a number gives eight zeros, and numbers of more than
// eight digits keep all of them.
QString ZeroPaddedID(const QString& iDatabaseID)
{
    bool ok = false;
    const qint64 number = iDatabaseID.toLongLong(&ok);
    return u"%1"_s.arg(ok ? number : 0, 8, 10, QChar(u'0'));
}

// Only the separators change: "D:\Music\a.mp3" becomes "D:/Music/a.mp3", with the drive kept.
QString ForeignFilename(const QString& iFilename)
{
    QString name = iFilename;
    name.replace(u'\\', u'/');
    return name;
}

// ---- Importers

void TBaseDBImporter::DeclareClass(TClassDecl& c) { c.TypeDescription("Database import filter"); }

void TBaseDBImporter::ImportFile(TDBAccess* iDatabase, const QString& iFilename, IPlaylist* iPlaylistModified,
                                 IPlaylist* iPlaylistNew, IProgressIndicator* iProgressIndicator)
{
    // The callbacks hold the playlists until the import ends.
    Ref<IPlaylist> modified(iPlaylistModified), fresh(iPlaylistNew);
    ImportWithCallback(
        iDatabase, iFilename, [modified](IPlaylistItem* iItem) { modified->Add(iItem); },
        [fresh](IPlaylistItem* iItem) { fresh->Add(iItem); }, iProgressIndicator);
}

// The result is never null: without an instance, configuration or section it is an empty list, so
// importers can read their defaults from it untested.
Ref<IConfigValues> TBaseDBImporter::ReadSettings(const QString& iSection)
{
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    Ref<IConfigValues> values;
    if (config)
        values = config->ReadSectionValues(u"Sendalon"_s, iSection);
    if (!values)
        values = Ref<IConfigValues>(new TConfigStringList());
    return values;
}

Ref<IPlaylistItem> TBaseDBImporter::NewImportFileItem(const QString& iFilename)
{
    IFactory* factory = FactoryOf(Instance());
    TFileImportTasks tasks = factory->GetDefaultImportTasks();
    tasks.Exclude(fitAutoSaveQMD);
    return Ref<IPlaylistItem>(factory->CreateFilePlaylistItem(iFilename, tasks).get());
}

void TBaseDBImporter::LogWarning(const QString& iText)
{
    if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
        log->Log(lcWarning, iText);
}

void TLineBasedDBImporter::DeclareClass(TClassDecl&) {}

QStringList TLineBasedDBImporter::SplitLines(const QString& iText) { return SplitCueTextLines(iText); }

void TLineBasedDBImporter::ImportWithCallback(TDBAccess* iDatabase, const QString& iFilename,
                                              const TItemCallback& iCallbackModified, const TItemCallback& iCallbackNew,
                                              IProgressIndicator* iProgressIndicator)
{
    // Comes before the file is opened, so an importer that cannot work, such as one without a
    // storage, fails without reading anything.
    BeginImport(iDatabase);
    Ref<IProgressIndicator> progress(iProgressIndicator);
    EnsureProgressIndicator(progress);
    QFile file(iFilename);
    if (!file.open(QIODevice::ReadOnly))
        throw ELibraryIOError(u"Cannot open file \"%1\": %2"_s.arg(iFilename, file.errorString()));
    QByteArray bytes = file.readAll();
    // A file that breaks off while read is not imported in part.
    if (file.error() != QFileDevice::NoError)
        throw ELibraryIOError(u"Cannot read file \"%1\": %2"_s.arg(iFilename, file.errorString()));
    QString text;
    if (ReadsUTF8()) {
        // The byte order mark is dropped before decoding, so that it cannot become part of the
        // first field.
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        text = QString::fromUtf8(bytes);
    } else {
        text = DecodeWindows1252(bytes);
    }
    const QStringList lines = SplitLines(text);
    Ref<ISimpleProgressIndicatorAccess> task = progress->StartSimpleProgress(lines.size(), rmNumber);
    // An exception from ImportLine ends the import here; items already passed to the callbacks
    // stay reported.
    for (const QString& line : lines) {
        QString status;
        ImportLine(iDatabase, line, iCallbackModified, iCallbackNew, status);
        task->SetCurrentItem(status);
        task->StepIt();
    }
}

// ---- Exporters

void TBaseFileDBLibraryExporter::DeclareClass(TClassDecl& c) { c.TypeDescription("Database export filter"); }

QString TBaseFileDBLibraryExporter::SaveDialogFilter()
{
    QString filter;
    Ref<IStrings> lines = GetFileFilter(GetClassInfo());
    for (int i = 0; i < lines->GetCount(); ++i)
        filter += lines->GetName(i) + u'|' + lines->GetValueFromIndex(i) + u'|';
    return filter;
}

// False means no dialog is installed or the user gave up, and the settings are then unchanged. The
// present file name is offered to the dialog, which replaces it.
bool TBaseFileDBLibraryExporter::SetupInteractive(IStrings* iSettings)
{
    const TLibraryExportDialogs dialogs = LibraryExportDialogs();
    if (!dialogs.SaveFile)
        return false;
    QString filename = iSettings->GetValue(u"Filename"_s);
    if (!dialogs.SaveFile(SaveDialogFilter(), GetDefaultExtension(GetClassInfo()), filename))
        return false;
    iSettings->SetValue(u"Filename"_s, filename);
    return true;
}

void TBaseFileDBLibraryExporter::ExportItems(TDBAccess* iDatabase, IPersistentArray* iItems, IStrings* iSettings,
                                             IProgressIndicator* iPI)
{
    // Kept as a member so that subclasses can read their settings while exporting; a null argument
    // becomes an empty list.
    fSettings = Ref<IStrings>(iSettings);
    if (!fSettings)
        fSettings = Ref<IStrings>(new TStringsAdapter());
    ExportToFile(iDatabase, iItems, iPI, fSettings->GetValue(u"Filename"_s));
}

void TLineBasedDBLibraryExporter::DeclareClass(TClassDecl&) {}

void TLineBasedDBLibraryExporter::ExportToFile(TDBAccess* iDatabase, IPersistentArray* iItems, IProgressIndicator* iPI,
                                               const QString& iFilename)
{
    Ref<IProgressIndicator> progress(iPI);
    EnsureProgressIndicator(progress);
    QFile file(iFilename);
    // Truncation happens first of all, so an existing file loses its content even if the export
    // fails later.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ELibraryIOError(u"Cannot create file \"%1\": %2"_s.arg(iFilename, file.errorString()));
    const bool utf8 = WritesUTF8();
    QByteArray buffer;
    // A short write counts as a failure too, and the buffer is emptied only after a complete one.
    const auto flush = [&] {
        if (file.write(buffer) != buffer.size())
            throw ELibraryIOError(u"Cannot write file \"%1\": %2"_s.arg(iFilename, file.errorString()));
        buffer.clear();
    };
    const auto write = [&](const QString& iLine) {
        buffer += utf8 ? iLine.toUtf8() : EncodeWindows1252(iLine);
        buffer += "\r\n";
        // Writes out in blocks of about 64 KB (1 << 16 = 65536 bytes), so memory use does not grow
        // with the list.
        if (buffer.size() >= 1 << 16)
            flush();
    };
    // The file keeps what was written when a line fails.
    try {
        BeginExport(iDatabase);
        QStringList header;
        WriteHeader(iDatabase, iItems, header);
        for (const QString& line : header)
            write(line);
        const int count = iItems ? iItems->GetCount() : 0;
        // Shuffling positions instead of items leaves the caller's array in its order. A null
        // array counts as empty, and header and footer are still written.
        std::vector<int> order(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            order[std::size_t(i)] = i;
        if (IsShuffled())
            std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
        Ref<ISimpleProgressIndicatorAccess> task = progress->StartSimpleProgress(count, rmNumber);
        for (int i : order) {
            Ref<IPersistentObject> document = iItems->GetItem(i)->AsObject();
            task->SetCurrentItem(document->FindString(u"Title"_s, {}));
            Ref<IPlaylistItem> item = iDatabase->DeserializePlaylistItem(document.get());
            QString line;
            DoGenerateLine(iDatabase, item.get(), line);
            // Written even if the subclass left the line empty, so each item takes up a line.
            write(line);
            task->StepIt();
        }
        const QString footer = GetFooter();
        if (!footer.isEmpty())
            write(footer);
        flush();
    } catch (...) {
        // The first error is the one to report; the file keeps what could still be written.
        try {
            flush();
        } catch (const ELibraryIOError&) {
        }
        // Outside the inner handler, so this passes on the original error, not one from the second
        // flush.
        throw;
    }
    // The file's own buffer reaches the disk only now: a full disk shows here.
    if (!file.flush() || file.error() != QFileDevice::NoError)
        throw ELibraryIOError(u"Cannot write file \"%1\": %2"_s.arg(iFilename, file.errorString()));
    file.close();
    // Closing can itself report an error, hence one more test after it.
    if (file.error() != QFileDevice::NoError)
        throw ELibraryIOError(u"Cannot write file \"%1\": %2"_s.arg(iFilename, file.errorString()));
}
