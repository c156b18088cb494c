/*
 * Fills a playlist item with the metadata of its audio file and writes the item back out as a QMD
 * side file or a custom ID3v2 tag. SetItem binds the item once; the first reader that needs the
 * audio data opens the decoder and parses the native tags through PrepareFile, and later calls use
 * the stored result. The Ex readers take the sets of still wanted parts and cue markers and remove
 * what was supplied, so a caller can run them in turn and let the earlier source win. Tag and
 * side-file parsers reach the item through TTarget, which cleans incoming text.
 */
#include "analysis/metadata/metadata_handler.h"

#include "analysis/metadata/id3_tag.h"
#include "analysis/metadata/side_file.h"
#include "analysis/metadata/checked_file_bytes.h"
#include "analysis/tags/side_files.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "app/factory/factory.h"
#include "classes/files/file_tools.h"
#include "classes/model/instance_data.h"
#include "classes/texts/text_encoding.h"
#include "classes/xml/strings.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QFileInfo>

#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>

using namespace SendalonTypes;

namespace {

void WantEverything(TMetadataParts& oParts, TCuePositionTypes& oMarkers)
{
    oParts = TMetadataParts::All();
    oMarkers = TCuePositionTypes::All();
}

}  // namespace

// The tag and side-file readers' view of the handler: the bound item, the wanted sets of the
// read under way and the handler's options.
class TBassMetadataHandler::TTarget final : public ITagTarget {
public:
    // Holds references to the caller's two sets and to the item, so it must not outlive the reader
    // call that builds it. The item is dereferenced here, which makes a bound item a precondition.
    TTarget(TBassMetadataHandler& iHandler, TMetadataParts& ioParts, TCuePositionTypes& ioMarkers)
        : fHandler(iHandler), fItem(*iHandler.fItem), fParts(ioParts), fMarkers(ioMarkers)
    { }

    bool Wants(TTagPart iPart) override { return fParts.Contains(Part(iPart)); }
    // Excluding from the caller's own set is how a later reader learns that this part needs no
    // second source.
    void Supplied(TTagPart iPart) override { fParts.Exclude(Part(iPart)); }
    bool WantsCue(TCuePositionType iType) override { return fMarkers.Contains(iType); }
    void CueSupplied(TCuePositionType iType) override { fMarkers.Exclude(iType); }
    void ClearWantedCues() override { fMarkers = {}; }
    TFileImportOptions Options() override { return fHandler.fFileImportOptions; }
    TFileImportOptions FactoryOptions() override
    {
        // Asks the factory anew, while Options returns the handler's own copy; that copy also
        // serves when there is no factory.
        IFactory* factory = fHandler.Factory();
        return factory ? factory->GetFileImportOptions() : fHandler.fFileImportOptions;
    }
    // Text setters go through Clean before the item sees the value; the second argument only names
    // the field in the warning.
    void SetTitle(const QString& iValue) override { fItem.SetTitle(Clean(iValue, "the title")); }
    void SetArtist(const QString& iValue) override { fItem.SetArtist(Clean(iValue, "the artist")); }
    void SetComment(const QString& iValue) override { fItem.SetComment(Clean(iValue, "the comment")); }
    void SetEndType(const QString& iValue) override { fItem.SetEndType(Clean(iValue, "the end type")); }
    void SetExternalID(const QString& iValue) override { fItem.SetExternalID(Clean(iValue, "the external ID")); }
    void SetItemType(TPlaylistItemType iValue) override { fItem.SetItemType(iValue); }
    QString GetTitle() override { return fItem.GetTitle(); }
    QString GetArtist() override { return fItem.GetArtist(); }
    double GetDuration() override { return fItem.GetDuration(); }
    double GetHandlerDuration() override { return fHandler.fDuration; }
    void SetDuration(double iSeconds) override { fItem.SetDuration(iSeconds); }
    void SetAmplification(double iDecibels) override { fItem.SetAmplification(iDecibels); }
    double GetCuePosition(TCuePositionType iType) override { return fItem.GetCuePosition(iType); }
    void SetCuePosition(TCuePositionType iType, double iSeconds) override { fItem.SetCuePosition(iType, iSeconds); }
    void SetItemAttribute(const QString& iName, const QString& iValue) override
    {
        const QString name = Clean(iName, "an attribute name");
        // Cleaning can leave a name empty, for example one made of control characters alone; such
        // an attribute is dropped.
        if (!name.isEmpty())
            fHandler.SetItemAttribute(name, Clean(iValue, "an attribute"));
    }
    void SetItemAttributeList(const QString& iName, const QStringList& iValues) override
    {
        const QString name = Clean(iName, "an attribute name");
        QStringList values;
        // Values are cleaned one by one and kept in place even when empty, so the list keeps its
        // length and order.
        for (const QString& value : iValues)
            values.append(Clean(value, "an attribute"));
        if (!name.isEmpty())
            fHandler.SetItemAttributeList(name, values);
    }
    void AddItemAttributeNumber(const QString& iName, int iNumber) override
    {
        const QString name = Clean(iName, "an attribute name");
        if (!name.isEmpty())
            fHandler.AddItemAttributeNumber(name, iNumber);
    }
    void SetItemAttributeExact(const QString& iName, const QString& iValue) override
    {
        const QString name = Clean(iName, "an attribute name");
        // Goes to the item directly: unlike SetItemAttribute, this neither strips whitespace nor
        // skips an empty value.
        if (!name.isEmpty())
            fItem.GetAttributes()->SetValue(name, Clean(iValue, "an attribute"));
    }
    QString PrepareText(const QString& iText) override { return fHandler.PrepareText(iText); }
    QString Translate(const QString& iName) override { return TranslateText(iName.toStdString()); }
    void ApplyMappedField(const QString& iSourceKey, const QString& iField, const QString& iValue,
                          const QString& iDefaultTarget) override
    {
        fHandler.ApplyMappedField(iSourceKey, iField, Clean(iValue, "a mapped field"), iDefaultTarget);
    }
    QList<QPair<QString, QString>> OpenRadioImportFields() override
    {
        QList<QPair<QString, QString>> result;
        IConfiguration* config = fHandler.Instance() ? fHandler.Instance()->GetConfig() : nullptr;
        if (!config)
            return result;
        Ref<IConfigValues> values
            = config->ReadSectionValues(QStringLiteral("Sendalon"), QStringLiteral("OpenRadioImport"));
        // A null list gives an empty result; an entry without a name or without a path is skipped,
        // since it maps nothing.
        for (int i = 0; values && i < values->GetCount(); ++i) {
            const QString name = values->GetName(i);
            const QString path = values->GetValueFromIndex(i);
            if (!name.isEmpty() && !path.isEmpty())
                result.append({name, path});
        }
        return result;
    }
    void Warning(const QString& iText) override { fHandler.Warning(iText); }

private:
    // Characters no stored form of the item can carry are left out where tag text comes in,
    // with a warning, so the item saved and read back is the item read from the file.
    QString Clean(const QString& iText, const char* iWhat)
    {
        // Text that loses nothing causes no warning; two characters taken from a title give "2
        // control character(s) left out of the title".
        int removed = 0;
        QString clean = RemoveUnstorableCharacters(iText, &removed);
        if (removed > 0)
            fHandler.Warning(QStringLiteral("%1 control character(s) left out of %2").arg(removed).arg(QLatin1String(iWhat)));
        return clean;
    }

    // Translates the parsers' parts into the handler's own. The return after the switch only
    // serves a value outside the listed enumerators.
    static TMetadataPart Part(TTagPart iPart)
    {
        switch (iPart) {
        case TTagPart::General:
            return TMetadataPart::mpGeneral;
        case TTagPart::Comment:
            return TMetadataPart::mpComment;
        case TTagPart::Attributes:
            return TMetadataPart::mpAttributes;
        case TTagPart::Duration:
            return TMetadataPart::mpDuration;
        case TTagPart::CueData:
            return TMetadataPart::mpCueData;
        case TTagPart::Loudness:
            return TMetadataPart::mpLoudness;
        case TTagPart::Artwork:
            return TMetadataPart::mpArtwork;
        case TTagPart::Normalization:
            return TMetadataPart::mpNormalization;
        }
        return TMetadataPart::mpGeneral;
    }

    TBassMetadataHandler& fHandler;
    IPlaylistItem& fItem;
    TMetadataParts& fParts;
    TCuePositionTypes& fMarkers;
};

const QString TBassMetadataHandler::kCustomTagDescription = QStringLiteral("Sendalon");

Ref<IMetadataHandler> CreateMetadataHandler(IInstanceData* iInstance, IPlaylistItem* iItem)
{
    Ref<TBassMetadataHandler> handler = Create<TBassMetadataHandler>(iInstance);
    handler->SetItem(iItem);
    return handler;
}

TBassMetadataHandler::TBassMetadataHandler(IInstanceData* iInstance) : TUpdateObject(iInstance)
{
    if (IFactory* factory = Factory())
        fFileImportOptions = factory->GetFileImportOptions();
}

TBassMetadataHandler::~TBassMetadataHandler()
{
    // The decoder reads through the file data: it goes first.
    fChannel.reset();
    fFileData = nullptr;
}

IFactory* TBassMetadataHandler::Factory() const { return FactoryOf(Instance()); }

void TBassMetadataHandler::SetItem(IPlaylistItem* iItem)
{
    BeginUpdate();
    // A handler serves one item for its whole life: the decoder state and the parsed tags belong
    // to that item's file, and nothing here resets them for another.
    assert(!fItem && fState == TBassMetadataHandlerState::hsUninitialized);
    fItem = Ref<IPlaylistItem>(iItem);
    // An item that is no file leaves fFile null; the file name is then empty and PrepareFile ends
    // in the error state.
    fFile = iItem ? iItem->AsFile() : nullptr;
    EndUpdate();
}

QString TBassMetadataHandler::GetFilename() const { return fFile ? fFile->GetFilename() : QString(); }

void TBassMetadataHandler::RestoreFilename(const QString& iFilename)
{
    if (fFile)
        fFile->SetFilename(iFilename);
}

QStringList TBassMetadataHandler::GetWarnings()
{
    // The list is copied inside the read section, since readers append to it inside their update
    // scope.
    BeginRead();
    const QStringList result = fWarnings;
    EndRead();
    return result;
}

void TBassMetadataHandler::Warning(const QString& iText)
{
    // Takes no scope itself; the readers call it from inside theirs. The text is kept even when
    // there is no log to write to.
    const QString text = QStringLiteral("%1: %2").arg(GetFilename(), iText);
    fWarnings << text;
    if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
        log->Log(lcWarning, text);
}

// ---------------------------------------------------------------------------------------------
// Preparing the file

bool TBassMetadataHandler::PrepareFile()
{
    // Only the first call does the work. A failure is remembered too, so a file that cannot be
    // decoded is not opened again and its warning appears once.
    if (fState == TBassMetadataHandlerState::hsUninitialized) {
        try {
            DoPrepareFile();
        } catch (const std::exception& e) {
            fState = TBassMetadataHandlerState::hsError;
            Warning(QStringLiteral("cannot be read: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            // An exception that carries no text still has to end the uninitialised state, or the
            // next reader would try the file again.
            fState = TBassMetadataHandlerState::hsError;
        }
    }
    return fState == TBassMetadataHandlerState::hsOK;
}

void TBassMetadataHandler::DoPrepareFile()
{
    assert(fItem);
    if (!fFile) {
        fState = TBassMetadataHandlerState::hsError;
        return;
    }
    fFileData = fFile->CreateFileData(apImport);
    if (!fFileData) {
        fState = TBassMetadataHandlerState::hsError;
        return;
    }
    // Throws when the data cannot be decoded; PrepareFile turns that into the error state and a
    // warning.
    fChannel = std::make_unique<TDecodeChannel>(fFileData.get(), GetFilename());
    // Set before the tags are read, but an exception from the tag reader still ends in the error
    // state, because PrepareFile overwrites this value.
    fState = TBassMetadataHandlerState::hsOK;
    fKind = fChannel->kind();
    fDuration = std::max(fChannel->durationSeconds(), 0.0);
    fNativeTags = ReadNativeTagData(fChannel->stream(), fDuration);
    for (const QString& warning : fNativeTags.warnings)
        Warning(warning);
}

// ---------------------------------------------------------------------------------------------
// Readers

void TBassMetadataHandler::LoadItemXML(ISXMLNode* iElement, const QString& iFilename)
{
    // The XML may carry a file name of its own. The item must keep pointing at the file being
    // read, whether the load succeeds or throws halfway, so the name is put back on both paths.
    try {
        fItem->LoadFromXML(iElement);
    } catch (...) {
        RestoreFilename(iFilename);
        throw;
    }
    RestoreFilename(iFilename);
}

void TBassMetadataHandler::ReadQMDEx(TMetadataParts& ioWantedParts, TCuePositionTypes& ioWantedCueMarkers)
{
    TUpdateScope<TBassMetadataHandler> guard(*this);
    if (ioWantedParts.IsEmpty() && ioWantedCueMarkers.IsEmpty())
        return;
    assert(fItem);
    const QString filename = GetFilename();
    if (GetFileLocationKind(filename) != flkLocal)
        return;
    QString qmd;
    IFactory* factory = Factory();
    const QString folder = factory ? factory->GetQMDFolder() : QString();
    // The last four characters, the length of ".qmd", are cut off because the lookup is given that
    // extension separately: "song.mp3.qmd" is searched for as "song.mp3" plus ".qmd".
    if (!folder.isEmpty())
        qmd = FindAppendedSideFile(QMDPathInFolder(folder, filename).chopped(4), QStringLiteral(".qmd"));
    // The QMD folder has precedence; the place beside the audio file is searched only when the
    // folder is not set or holds no match.
    if (qmd.isEmpty())
        qmd = FindAppendedSideFile(filename, QStringLiteral(".qmd"));
    // Side files of other kinds are a substitute for a missing QMD, not an addition to one: a QMD
    // that exists but fails to load does not lead here.
    if (qmd.isEmpty()) {
        TTarget target(*this, ioWantedParts, ioWantedCueMarkers);
        ReadForeignSideFiles(filename, target);
        return;
    }
    try {
        Ref<ISXMLDocument> document = LoadSideFileXML(qmd);
        LoadItemXML(document->GetDocumentElement().get(), filename);
        // A QMD is taken as the complete item, so nothing stays wanted. After a failure the sets
        // are left as they were, and the next reader can still supply the parts.
        ioWantedParts = {};
        ioWantedCueMarkers = {};
    } catch (const std::exception& e) {
        Warning(QStringLiteral("side file %1 not read: %2").arg(qmd, QString::fromUtf8(e.what())));
    }
}

void TBassMetadataHandler::ReadDurationEx(TMetadataParts& ioWantedParts, TCuePositionTypes& ioWantedCueMarkers)
{
    TUpdateScope<TBassMetadataHandler> guard(*this);
    // The order of the test matters: the file is not opened when no duration is wanted.
    if (!ioWantedParts.Contains(TMetadataPart::mpDuration) || !PrepareFile())
        return;
    fItem->SetDuration(fDuration);
    ioWantedParts.Exclude(TMetadataPart::mpDuration);
}

void TBassMetadataHandler::ReadCustomTagEx(TMetadataParts& ioWantedParts, TCuePositionTypes& ioWantedCueMarkers)
{
    TUpdateScope<TBassMetadataHandler> guard(*this);
    if (ioWantedParts.IsEmpty() && ioWantedCueMarkers.IsEmpty())
        return;
    if (!PrepareFile() || !fNativeTags.Has(TTagDataType::ID3v2))
        return;
    for (const TId3v2Frame& frame : fNativeTags.id3v2) {
        // Matching ignores case here, while WriteID3v2Frames replaces only frames whose
        // description is exactly the constant.
        if (frame.kind != TId3v2Frame::UserText
            || frame.description.compare(kCustomTagDescription, Qt::CaseInsensitive) != 0)
            continue;
        const QString filename = GetFilename();
        // A frame can hold several strings; joined without a separator they form one XML text
        // again.
        QString value = frame.values.join(QString());
        // The XML declaration is cut off, since the text is handed to the parser as UTF-8 whatever
        // encoding it names: "<?xml ...?><a/>" leaves "<a/>". A declaration without an end leaves
        // an empty text.
        if (value.startsWith(QLatin1String("<?"))) {
            const qsizetype end = value.indexOf(QLatin1String("?>"));
            value = end >= 0 ? value.mid(end + 2) : QString();
        }
        try {
            Ref<ISXMLDocument> document = ParseSideFileXML(value.toUtf8());
            LoadItemXML(document->GetDocumentElement().get(), filename);
        } catch (...) {
            // Covers a parse error as well as a failed load. Unlike a broken side file, a broken
            // custom tag reaches the caller as an exception; the sets are cleared only after a
            // successful load.
            RestoreFilename(filename);
            throw;
        }
        ioWantedParts = {};
        ioWantedCueMarkers = {};
    }
}

void TBassMetadataHandler::ReadNativeTagsEx(TMetadataParts& ioWantedParts, TCuePositionTypes& ioWantedCueMarkers)
{
    TUpdateScope<TBassMetadataHandler> guard(*this);
    // Preparing comes before the test of the sets, so even a call that wants nothing opens the
    // file and collects its tag warnings.
    if (!PrepareFile())
        return;
    if (ioWantedParts.IsEmpty() && ioWantedCueMarkers.IsEmpty())
        return;
    TTarget target(*this, ioWantedParts, ioWantedCueMarkers);
    ApplyNativeTags(fNativeTags, target);
}

// The readers without arguments want everything and discard what is left of the sets, so their
// caller does not learn which parts were found.
void TBassMetadataHandler::ReadQMD()
{
    TMetadataParts parts;
    TCuePositionTypes markers;
    WantEverything(parts, markers);
    ReadQMDEx(parts, markers);
}

void TBassMetadataHandler::ReadDuration()
{
    TMetadataParts parts;
    TCuePositionTypes markers;
    WantEverything(parts, markers);
    ReadDurationEx(parts, markers);
}

void TBassMetadataHandler::ReadCustomTag()
{
    TMetadataParts parts;
    TCuePositionTypes markers;
    WantEverything(parts, markers);
    ReadCustomTagEx(parts, markers);
}

void TBassMetadataHandler::ReadNativeTags()
{
    TMetadataParts parts;
    TCuePositionTypes markers;
    WantEverything(parts, markers);
    ReadNativeTagsEx(parts, markers);
}

bool TBassMetadataHandler::GetTagData(const QString& iTag, QString& oValue)
{
    // An update scope although this is a query: the first call may open the file and fill the
    // stored tags.
    TUpdateScope<TBassMetadataHandler> guard(*this);
    oValue.clear();
    if (!PrepareFile())
        return false;
    return GetNativeTagValue(fNativeTags, iTag, oValue);
}

bool TBassMetadataHandler::ReadAlbumArt(QString& oMimeType, QByteArray& oData)
{
    TUpdateScope<TBassMetadataHandler> guard(*this);
    oMimeType.clear();
    oData.clear();
    if (!PrepareFile())
        return false;
    IStream* stream = fChannel->stream();
    switch (fKind) {
    case TAudioStreamKind::MP1:
    case TAudioStreamKind::MP2:
    case TAudioStreamKind::MP3: {
        // A warning about a cut tag is not reported from here; the picture is looked for in the
        // part the file holds.
        QString warning;
        QString mime;  // the picture's own MIME type is not passed on for these files
        return TID3v2Block(ReadID3v2Block(stream, warning)).FirstPicture(oData, mime);
    }
    case TAudioStreamKind::AIFF: {
        QString mime;
        return ReadAIFFPicture(stream, oData, mime);
    }
    case TAudioStreamKind::MP4: {
        std::int64_t size = 0;
        // FindMP4Atom walks from the current position, which earlier reads may have moved.
        stream->Seek(0, soBeginning);
        if (!FindMP4Atom(stream, QStringLiteral("moov.udta.meta.ilst.covr.data"), size, stream->GetSize()))
            return false;
        // The stream now stands after the 8-byte header of the "data" atom. A four-byte type and
        // four further bytes precede the picture, so an atom of 5016 bytes holds 5016 - 16 = 5000
        // bytes of image.
        const std::int64_t payload = stream->Seek(0, soCurrent);
        const QByteArray head = ReadBounded(stream, payload, 8);
        if (head.size() < 8 || size < 16)
            return false;
        const std::uint32_t type = (std::uint32_t(std::uint8_t(head[0])) << 24) | (std::uint8_t(head[1]) << 16)
            | (std::uint8_t(head[2]) << 8) | std::uint8_t(head[3]);
        // Only type 14 is told apart; any other is reported as JPEG.
        oMimeType = type == 14 ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");
        oData = ReadBounded(stream, payload + 8, size - 16);
        // A picture cut short is thrown away whole, so the caller does not get half an image with
        // a success result.
        if (oData.size() != size - 16) {
            oData.clear();
            return false;
        }
        return true;
    }
    // ReadXiphPicture keeps its own position starting at 0, so these three kinds need no seek
    // first, and they do pass on the picture's MIME type.
    case TAudioStreamKind::FLAC:
        return ReadXiphPicture(stream, TXiphKind::FLAC, oMimeType, oData);
    case TAudioStreamKind::OggFLAC:
        return ReadXiphPicture(stream, TXiphKind::OggFLAC, oMimeType, oData);
    case TAudioStreamKind::OggVorbis:
        return ReadXiphPicture(stream, TXiphKind::OggVorbis, oMimeType, oData);
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Writers

void TBassMetadataHandler::WriteQMD()
{
    TReadScope<TBassMetadataHandler> guard(*this);
    assert(fItem);
    const QString filename = GetFilename();
    if (GetFileLocationKind(filename) != flkLocal)
        throw EStreamError(QStringLiteral("QMD file can only be created for local files."));
    IFactory* factory = Factory();
    const QString folder = factory ? factory->GetQMDFolder() : QString();
    // The same choice as in ReadQMDEx: the folder when one is set, else beside the audio file.
    // Both must agree, or a saved side file would be missed on the next read.
    const QString target = folder.isEmpty() ? QMDPathBeside(filename) : QMDPathInFolder(folder, filename);
    Ref<ISXMLDocument> document = factory ? factory->CreateXMLDocument() : CreateXMLDoc();
    Ref<ISXMLNode> element = fItem->SaveAsXML(document.get(), kQMDFilter);
    document->SetDocumentElement(element.get());
    document->SaveToFile(target, true);
}

void TBassMetadataHandler::WriteCustomTag()
{
    TReadScope<TBassMetadataHandler> guard(*this);
    assert(fItem);
    const QString filename = GetFilename();
    // Decided by the name alone, not by fKind: "a.b.MP3" has the suffix "MP3" and passes.
    // WriteID3v2Frames then makes its own checks of the file and throws the same exception type.
    if (GetFileLocationKind(filename) != flkLocal || QFileInfo(filename).suffix().toLower() != QLatin1String("mp3"))
        throw EStreamError(QStringLiteral("Writing file tag not supported for this file type or location."));
    // The XML goes through the same filter as in WriteQMD, and the description is the one
    // ReadCustomTagEx looks for.
    WriteID3v2Frames(filename, fItem->GetTitle(), fItem->GetArtist(), kCustomTagDescription,
                     fItem->GetFilteredXML(kQMDFilter));
}

// ---------------------------------------------------------------------------------------------
// Attribute operations

QString TBassMetadataHandler::PrepareText(const QString& iText) const
{
    IFactory* factory = Factory();
    // The factory's current options win over the handler's copy, so a changed setting takes effect
    // for a handler already in use.
    const TFileImportOptions options = factory ? factory->GetFileImportOptions() : fFileImportOptions;
    if (!options.Contains(fioStripWhitespace))
        return iText;
    // Code units up to 32 count as whitespace, control characters included, but a no-break space
    // (160) does not. Two blanks, "ab" and a tab give begin 2 and end 4, hence "ab"; text of
    // blanks alone ends with begin equal to end and gives an empty string.
    qsizetype begin = 0;
    qsizetype end = iText.size();
    while (begin < end && iText[begin].unicode() <= 32)
        ++begin;
    while (end > begin && iText[end - 1].unicode() <= 32)
        --end;
    return iText.mid(begin, end - begin);
}

void TBassMetadataHandler::SetItemAttribute(const QString& iName, const QString& iValue)
{
    // The test comes before the trimming: an empty value leaves the attribute untouched, while one
    // of blanks alone is still passed on, as an empty string when stripping is on.
    if (!iValue.isEmpty())
        fItem->GetAttributes()->SetValue(iName, PrepareText(iValue));
}

void TBassMetadataHandler::SetItemAttributeList(const QString& iName, const QStringList& iList)
{
    // The values become one text, "Rock" and "Pop" giving "Rock/Pop", and are not passed through
    // PrepareText. An empty list leaves the attribute untouched.
    if (!iList.isEmpty())
        fItem->GetAttributes()->SetValue(iName, iList.join(QLatin1Char('/')));
}

void TBassMetadataHandler::AddItemAttributeNumber(const QString& iName, int iNumber)
{
    // Zero and negative numbers count as not given. Add receives name and number as one text, for
    // example "Track=7".
    if (iNumber > 0)
        fItem->GetAttributes()->Add(iName + QLatin1Char('=') + QString::number(iNumber));
}

void TBassMetadataHandler::ApplyMappedField(const QString& iSourceKey, const QString& iField, const QString& iValue,
                                            const QString& iDefaultTarget)
{
    // An empty field must not wipe a value that another field already supplied.
    if (iValue.isEmpty())
        return;
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    const QString part = QStringLiteral("metadata");
    // The _auto switch, on by default and also without a configuration, decides whether the
    // built-in target applies.
    const bool automatic = !config || config->ReadOnOff(part, iSourceKey, QStringLiteral("_auto"), true);
    const QString fallback = automatic ? iDefaultTarget : QString();
    // An entry in the configuration wins over the fallback. With a default of "$ARTIST" and no
    // entry, the value goes to the artist when _auto is on and is dropped when it is off.
    const QString target = config ? config->ReadString(part, iSourceKey, iField, fallback) : fallback;
    if (target.isEmpty())
        return;
    // Four names with a dollar sign, compared with case, stand for fields of the item; any other
    // target is taken as an attribute name. The value is stored as given, without PrepareText.
    if (target == QLatin1String("$ARTIST"))
        fItem->SetArtist(iValue);
    else if (target == QLatin1String("$TITLE"))
        fItem->SetTitle(iValue);
    else if (target == QLatin1String("$COMMENT"))
        fItem->SetComment(iValue);
    else if (target == QLatin1String("$ENDTYPE"))
        fItem->SetEndType(iValue);
    else
        fItem->GetAttributes()->SetValue(target, iValue);
}
