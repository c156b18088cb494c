/*
 * Supplies the text helpers and shared base behaviour that the line-based playlist importers build
 * on. ReadLines picks how a file is decoded; a subclass's line handler can then hand a line's hour
 * to AddHourLineItem, which filters it, creates the item, gives the first item of a new hour a
 * fixed start and adds it to the playlist. fLastHour carries the hour from one line to the next,
 * so lines have to be handled in file order. InvalidLine and UnparsableLine throw EInvalidLine, so
 * nothing after a call to them runs.
 */
#include "playlistio/foreign/foreign_importers.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "playlist/cue/cue_sheet.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

using namespace SendalonTypes;
using namespace Qt::StringLiterals;

namespace foreignio {

QStringList SplitCommaText(const QString& iLine)
{
    return SplitQuotedFields(iLine, u',', true);
}

TZillenbillerSpot ReadZillenbillerSpotLine(const QString& iLine)
{
    // The columns are fixed: 25 characters of title from offset 9, with underscores for spaces,
    // and the file name from offset 36 to the end. QString::mid returns an empty string beyond the
    // end, so a short line gives empty fields.
    return {iLine.mid(36), iLine.mid(9, 25).replace(u'_', u' ').trimmed()};
}

QString SanitizeFileName(const QString& iText)
{
    QString result;
    result.reserve(iText.size());
    for (QChar c : iText) {
        switch (c.unicode()) {
        case 0x00E4:
        case 0x00E5:
            c = u'a';
            break;
        case 0x00F6:
            c = u'o';
            break;
        case 0x00C4:
        case 0x00C5:
            c = u'A';
            break;
        case 0x00D6:
            c = u'O';
            break;
        case 0x00E9:
        case 0x00E8:
            c = u'e';
            break;
        case 0x00C9:
            c = u'E';
            break;
        default:
            break;
        }
        const char16_t u = c.unicode();
        const bool keep = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-';
        // One character in gives one character out, so "Sång 1" becomes "Sang_1".
        result += keep ? c : u'_';
    }
    return result;
}

TPlaylistItemType ItemTypeFromKey(const QString& iKey, TPlaylistItemType iDefault)
{
    return TEnum<TPlaylistItemType>::FromKey(iKey.trimmed(), iDefault, false);
}

TFileImportTasks ImportTasksFromText(const QString& iText, const TFileImportTasks& iDefault)
{
    const QString text = iText.trimmed();
    if (text.isEmpty())
        return iDefault;
    // A lone hyphen selects the empty set, because blank text already means the default.
    if (text == u"-"_s)
        return {};
    if (text.compare(u"All"_s, Qt::CaseInsensitive) == 0)
        return TEnumSet<TFileImportTasks>::AllValues();
    TFileImportTasks tasks;
    for (const QString& piece : text.split(u',')) {
        TFileImportTask task{};
        if (!TEnum<TFileImportTask>::TryFromKey(piece.trimmed(), task, false))
            return iDefault;  // a set that cannot be read as a whole is not half applied
        tasks.Include(task);
    }
    return tasks;
}

QStringList ReadAnsiFileLines(const QString& iFilename)
{
    const QByteArray bytes = ReadPlaylistFileBytes(iFilename);
    // Bytes without a byte order mark are read as Windows-1252.
    const bool bom = bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    return bom ? DecodeCueTextLines(bytes) : SplitCueTextLines(DecodeWindows1252(bytes));
}

}  // namespace foreignio

// ---- shared base

QStringList TForeignLinePlaylistImporter::ReadLines(const QString& iFilename)
{
    return fUTF8 ? TLineBasedPlaylistImporter::ReadLines(iFilename) : foreignio::ReadAnsiFileLines(iFilename);
}

void TForeignLinePlaylistImporter::ApplyNewHourFixedTime(IPlaylistItem* iItem, int iLineHour, int iHour)
{
    if (iLineHour == fLastHour)
        return;
    // Only an import without an hour filter gets fixed starts: hour 14 becomes 14/24 = 0.5833 of a
    // day. fLastHour moves on in both cases.
    if (iHour == -1) {
        iItem->SetTiming(timHard);
        iItem->SetFixTime(iLineHour / 24.0);
        iItem->SetCustomized(true);
    }
    fLastHour = iLineHour;
}

void TForeignLinePlaylistImporter::AddHourLineItem(IPlaylist* iPlaylist, int iHour, int iLineHour,
                                                   const std::function<Ref<IPlaylistItem>()>& iMake)
{
    if (!Passes(iHour, -1, iLineHour, -1))
        return;
    // Created only after the filter has passed. A null item leaves fLastHour alone, so the next
    // item of that hour still gets the fixed start.
    Ref<IPlaylistItem> item = iMake();
    if (!item)
        return;
    ApplyNewHourFixedTime(item.get(), iLineHour, iHour);
    iPlaylist->Add(item.get());
}

void TForeignLinePlaylistImporter::InvalidLine(const QString& iText) { throw EInvalidLine(iText); }

void TForeignLinePlaylistImporter::UnparsableLine() { throw EInvalidLine(u"Unable to parse line"_s); }

TPatternLogPlaylistImporter::TPatternLogPlaylistImporter(IInstanceData* iInstance, const QString& iPattern)
    : TForeignLinePlaylistImporter(iInstance), fPattern(iPattern)
{
    fPattern.optimize();
}
