// The logs of outside playout systems that are read as a whole: DigAS shows, the d'accord NAS
// transmission plan, the Carmen commercial log, the WinMedia EDT timeline and the Zillenbiller
// playlist with its advertising breaks.
#include "playlistio/foreign/foreign_importers.h"

#include "app/factory/factory.h"
#include "audio/mux/container_playlist_item.h"
#include "classes/envelope/envelope.h"
#include "classes/files/file_tools.h"
#include "classes/model/instance_data.h"
#include "classes/persist/progress.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "classes/xml/strings_text.h"
#include "classes/xml/sxml.h"
#include "playlist/cue/cue_sheet.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/kinds/simple_items.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QFileInfo>
#include <QtCore/QSet>

using namespace SendalonTypes;
using namespace Qt::StringLiterals;

namespace {

// The child's text as milliseconds in seconds; 0 when missing or not a number.
double Milliseconds(ISXMLNode* iNode, const QString& iChild)
{
    // A missing mark and a mark at 0 look the same to the caller, so points that must not be set
    // when absent are tested before use.
    return iNode->GetChildNodeText(iChild, {}).trimmed().toDouble() / 1000.0;
}

// A decimal number written with "." or ",".
double DecimalNumber(const QString& iText)
{
    // Works on a copy because replace() changes the string in place. "-3,5" and "-3.5" both give
    // -3.5; text that is no number gives 0.
    return QString(iText).trimmed().replace(u',', u'.').toDouble();
}

Ref<IPlaylistItem> NewContainer(IInstanceData* iInstance)
{
    return StorageFactory(iInstance)->CreateContainerPlaylistItem();
}

Ref<IPlaylistItem> NewDummy(IInstanceData* iInstance)
{
    return StorageFactory(iInstance)->CreateDummyPlaylistItem();
}

// Returns a plain pointer that owns nothing, so the caller must keep the container alive while
// using it. It is null when the item has no content playlist, and callers test for that.
IPlaylist* ContentOf(IPlaylistItem* iContainer)
{
    auto* container = dynamic_cast<IContainerLikePlaylistItem*>(iContainer);
    return container ? container->GetPlaylist().get() : nullptr;
}

// An entry whose file item could not be made: its error item keeps the failure as its title, so
// the entry's own title, cue points and the like are not put on it.
bool IsErrorEntry(IPlaylistItem* iItem)
{
    return dynamic_cast<IErrorPlaylistItem*>(iItem) != nullptr;
}

// Whole milliseconds; EPlaylistStorageError naming the text when it is no number.
qint64 WholeNumber(const QString& iText)
{
    // Empty text, decimals such as "12.5" and values beyond 64 bits fail as well; only blanks
    // around the number are tolerated.
    bool ok = false;
    const qint64 value = iText.trimmed().toLongLong(&ok);
    if (!ok)
        throw EPlaylistStorageError(u"'%1' is not a valid integer value"_s.arg(iText));
    return value;
}

}  // namespace

// ---- DigAS

void TBaseDigASPlaylistImporter::DeclareClass(TClassDecl& c) { c.Add<PlaylistFileExtensionAttribute>(u"xml"_s); }

// The case of the root tag tells two formats apart: "SHOW" is a flat list of ITEM nodes, "Show"
// holds groups of elements. A document without a root has an empty name and ends in the exception.
Ref<IPlaylist> TBaseDigASPlaylistImporter::DoLoadPlaylist(const QString& iFilename, IProgressIndicator*)
{
    Ref<IPlaylist> result = NewPlaylist();
    Ref<ISXMLDocument> document = CreateXMLDocFromFile(iFilename);
    Ref<ISXMLNode> root = document->GetDocumentElement();
    const QString rootName = root ? root->GetNodeName() : QString();
    if (rootName == u"SHOW"_s) {
        Ref<ISXMLNodeList> items = root->SelectNodes(u"ITEM"_s);
        for (int i = 0; i < items->GetCount(); ++i) {
            Ref<ISXMLNode> node = items->GetItem(i);
            Ref<ISXMLNode> audio;
            // An ITEM without a file name is not dropped; it becomes an empty container that still
            // takes the title, author and link flag.
            Ref<IPlaylistItem> item = node->TrySelectNode(u"AUDIO/FILENAME"_s, audio)
                                          ? FileItemOrError(audio->GetNodeText(), fFileImportTasks)
                                          : NewContainer(Instance());
            // The error item is added as it is, so the entry keeps its place in the list while its
            // title goes on showing the failure.
            if (IsErrorEntry(item.get())) {
                result->Add(item.get());
                continue;
            }
            item->SetTitle(node->GetChildNodeText(u"TITLE"_s, {}));
            item->SetArtist(node->GetChildNodeText(u"AUTHOR"_s, {}));
            Ref<ISXMLNode> start;
            if (node->TrySelectNode(u"FLAGS/STARTTYPE"_s, start) && start->GetNodeText() == u"0"_s) {
                // The options are read, extended and written back as a set, which leaves the
                // others as they were.
                TPlaylistItemOptions options = item->GetOptions();
                options.Include(pioLinked);
                item->SetOptions(options);
            }
            result->Add(item.get());
        }
    } else if (rootName == u"Show"_s) {
        // All Track groups come before all Pool groups in the result, whatever their order in the
        // document.
        for (const QString& path : {u"Track/Group"_s, u"Pool/Group"_s}) {
            Ref<ISXMLNodeList> groups = root->SelectNodes(path);
            for (int i = 0; i < groups->GetCount(); ++i)
                result->Append(ReadGroup(groups->GetItem(i).get()).get(), true);
        }
    } else {
        throw EPlaylistStorageError(u"Not a valid DigAS Show file. Invalid start tag \"%1\""_s.arg(rootName));
    }
    return result;
}

// Turns one group into a playlist: a dummy heading with the group's title, then one item for each
// Element. A group without elements still yields its heading. The caller appends these playlists
// one after the other.
Ref<IPlaylist> TBaseDigASPlaylistImporter::ReadGroup(ISXMLNode* iGroup)
{
    Ref<IPlaylist> playlist = NewPlaylist();
    Ref<IPlaylistItem> heading = NewDummy(Instance());
    heading->SetTitle(iGroup->GetChildNodeText(u"Title"_s, {}));
    playlist->Add(heading.get());

    // The comparison is case-sensitive. A class not listed here gives pitUnknown, which is still
    // set and so replaces any type the file item brought along.
    static const std::pair<const char16_t*, TPlaylistItemType> kClasses[] = {
        {u"News", pitNews},         {u"Music", pitMusic}, {u"Commercial", pitAdvertising},
        {u"Cart", pitJingle},       {u"Magazine", pitShow}, {u"Promotion", pitPromo},
    };
    Ref<ISXMLNodeList> elements = iGroup->SelectNodes(u"Element"_s);
    for (int i = 0; i < elements->GetCount(); ++i) {
        Ref<ISXMLNode> element = elements->GetItem(i);
        // This call is where the derived importers differ. An empty result means that the element
        // has no audio, and it becomes a dummy that keeps the duration.
        const QString filename = GetElementFilename(element.get());
        const double duration = Milliseconds(element.get(), u"Time_Duration"_s);
        Ref<IPlaylistItem> item;
        if (!filename.isEmpty()) {
            // No import tasks are passed; artist, duration, cue points and gain are filled from
            // the XML below.
            item = FileItemOrError(filename, {});
            if (IsErrorEntry(item.get())) {
                playlist->Add(item.get());
                continue;
            }
            item->SetArtist(element->GetChildNodeText(u"Music_Performer"_s, {}));
            item->SetDuration(duration);
            // Marks count from the start of the file, while the fade-in length counts on from the
            // cue-in: a mark of 1500 and a fade of 500 put the fade-in point at 2.0 seconds.
            const double cueIn = Milliseconds(element.get(), u"Fade_MarkIn"_s);
            const double cueOut = Milliseconds(element.get(), u"Fade_MarkOut"_s);
            // Fades and the link are counted back from the cue-out, or the end without one.
            const double end = cueOut > 0 ? cueOut : duration;
            if (item->IsCueable()) {
                item->SetCuePosition(ptCueIn, cueIn);
                item->SetCuePosition(ptCueOut, cueOut);
                if (const double fadeIn = Milliseconds(element.get(), u"Fade_FadeIn"_s); fadeIn > 0)
                    item->SetCuePosition(ptFadeIn, cueIn + fadeIn);
                // With a cue-out at 180 s and a fade of 5000 ms the point lies at 175 s. Without a
                // cue-out but with a duration of 200 s it lies at 195 s.
                if (const double fadeOut = Milliseconds(element.get(), u"Fade_FadeOut"_s); fadeOut > 0)
                    item->SetCuePosition(ptFadeOut, end - fadeOut);
                // Tested against 0 and not for being positive, because a negative link is
                // meaningful: -1000 starts the next item one second after the end.
                if (const double linkOut = Milliseconds(element.get(), u"Fade_LinkOut"_s); linkOut != 0)
                    item->SetCuePosition(ptStartNext, end - linkOut);
                // From here on the values are positions in the file already and are taken over
                // without an offset.
                item->SetCuePosition(ptRamp1, Milliseconds(element.get(), u"Fade_Intro"_s));
                item->SetCuePosition(ptRamp2, Milliseconds(element.get(), u"Fade_Intro2"_s));
                item->SetCuePosition(ptOutro, Milliseconds(element.get(), u"Fade_Outro"_s));
                item->SetCuePosition(ptHookIn, Milliseconds(element.get(), u"Fade_HookIn"_s));
                item->SetCuePosition(ptHookOut, Milliseconds(element.get(), u"Fade_HookOut"_s));
            }
            // A missing gain must not be written as 0, so the text is tested before it is
            // converted.
            const QString gain = element->GetChildNodeText(u"Fade_Gain"_s, {});
            if (!gain.trimmed().isEmpty() && item->IsPlayable())
                item->SetAmplification(DecimalNumber(gain));
        } else {
            item = NewDummy(Instance());
            item->SetDuration(duration);
        }
        item->SetTitle(element->GetChildNodeText(u"Title"_s, {}));
        item->SetComment(element->GetChildNodeText(u"Info"_s, {}));
        const QString kind = element->GetChildNodeText(u"Class"_s, {});
        TPlaylistItemType type = pitUnknown;
        for (const auto& [name, value] : kClasses)
            if (kind == QStringView(name))
                type = value;
        item->SetItemType(type);
        // Each filled child named "Music_..." becomes an attribute under the rest of its name;
        // mid(6) cuts the six characters of "Music_". Music_Performer is therefore kept as
        // "Performer" in addition to being the artist of a file item.
        Ref<ISXMLNodeList> children = element->GetChildNodes();
        for (int k = 0; k < children->GetCount(); ++k) {
            Ref<ISXMLNode> child = children->GetItem(k);
            const QString name = child->GetNodeName();
            const QString text = child->GetNodeText();
            if (name.startsWith(u"Music_"_s) && !text.isEmpty())
                item->GetAttributes()->SetValue(name.mid(6), text);
        }
        playlist->Add(item.get());
    }
    return playlist;
}

void TDigASPlaylistImporter::DeclareClass(TClassDecl& c) { c.ID("DigASImport").Description("DigAS"); }

QString TDigASPlaylistImporter::GetElementFilename(ISXMLNode* iElement)
{
    return iElement->GetChildNodeText(u"File_Filename0"_s, {});
}

void TSRPortableDigASPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("DigASImportPortale").Description("DigAS (SR Portable)");
}

// The folder has to be stored before the base class loads, because the load calls
// GetElementFilename for each element and that builds its names from this field.
Ref<IPlaylist> TSRPortableDigASPlaylistImporter::DoLoadPlaylist(const QString& iFilename,
                                                                IProgressIndicator* iProgressIndicator)
{
    fPlaylistFolder = IncludeTrailingDelimiterOrEmpty(QFileInfo(iFilename).absolutePath());
    return TBaseDigASPlaylistImporter::DoLoadPlaylist(iFilename, iProgressIndicator);
}

// Looks for the audio beside the playlist under a name built from performer and title. The
// original name only tells whether there is audio at all and which suffix it has:
// "D:\audio\0001.MP3" with performer "Duo" and title "Song" gives "Duo-Song.mp3" in the playlist's
// folder, or "Song.mp3" without a performer.
QString TSRPortableDigASPlaylistImporter::GetElementFilename(ISXMLNode* iElement)
{
    const QString original = iElement->GetChildNodeText(u"File_Filename0"_s, {});
    if (original.isEmpty())
        return {};
    const QString performer = iElement->GetChildNodeText(u"Music_Performer"_s, {});
    const QString name = (performer.isEmpty() ? QString() : performer + u'-') + iElement->GetChildNodeText(u"Title"_s, {});
    // The suffix of a name written on either system.
    const QString last = original.section(u'\\', -1).section(u'/', -1);
    // The dot is sought in the last path part only, so one in a folder name is not taken for a
    // suffix. A name without a dot gets no suffix.
    const qsizetype dot = last.lastIndexOf(u'.');
    // Only the built name is sanitized; the folder in front has to keep its delimiters.
    return fPlaylistFolder + foreignio::SanitizeFileName(name) + (dot >= 0 ? last.mid(dot).toLower() : QString());
}

// ---- d'accord NAS

void TDaccordNASPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("DaccordNAS").Description("d'accord NAS").Add<PlaylistFileExtensionAttribute>(u"nas"_s);
}

// Elements name their parent by Id. A first pass gathers all Ids used as a parent, and the second
// makes the items in document order and hangs each into its parent's container or into the result.
Ref<IPlaylist> TDaccordNASPlaylistImporter::DoLoadPlaylist(const QString& iFilename, IProgressIndicator*)
{
    Ref<IPlaylist> result = NewPlaylist();
    Ref<ISXMLDocument> document = CreateXMLDocFromFile(iFilename);
    Ref<ISXMLNode> root = document->GetDocumentElement();
    const QString rootName = root ? root->GetNodeName() : QString();
    if (rootName != u"OnAirTransmission"_s)
        throw EPlaylistStorageError(u"Not a valid d'accord NAS file. Invalid start tag \"%1\""_s.arg(rootName));

    // Needed in advance: when an element is reached, this set decides whether it becomes a
    // container, at a point where its children have not been read yet.
    QSet<QString> parents;
    Ref<ISXMLNodeList> parentNodes = root->SelectNodes(u"//OAElement/ParentElementId"_s);
    for (int i = 0; i < parentNodes->GetCount(); ++i)
        parents.insert(parentNodes->GetItem(i)->GetNodeText());

    // Each element's container by its Id; an element goes into the container of another element
    // made before it, so no container ever ends up inside itself.
    std::map<QString, Ref<IPlaylistItem>> containers;
    // A missing or unreadable time counts as 0 seconds and does not stop the import.
    const auto seconds = [this](ISXMLNode* iNode, const QString& iChild) {
        return TimeStrToSecondsDef(Instance(), iNode->GetChildNodeText(iChild, {}), 0);
    };
    // Finds elements at any depth, in document order. The nesting of the XML itself is not used,
    // only ParentElementId.
    Ref<ISXMLNodeList> elements = root->SelectNodes(u"//OAElement"_s);
    for (int i = 0; i < elements->GetCount(); ++i) {
        Ref<ISXMLNode> element = elements->GetItem(i);
        const QString id = element->GetAttribute(u"Id"_s);
        Ref<IPlaylistItem> item;
        Ref<ISXMLNode> media;
        // A parent that comes later in the file is not made yet, nor is the element itself: the
        // element then stays at the top.
        auto parent = containers.find(element->GetChildNodeText(u"ParentElementId"_s, {}));
        // Null sends the item to the top level. Elements with a MediaItem are never entered in the
        // map, so a child that names one as its parent ends up at the top too.
        IPlaylist* target = parent != containers.end() ? ContentOf(parent->second.get()) : nullptr;
        if (element->TrySelectNode(u"MediaItem"_s, media)) {
            item = FileItemOrError(media->GetChildNodeText(u"FileLocation"_s, {}), {});
            if (IsErrorEntry(item.get())) {
                (target ? target : result.get())->Add(item.get());
                continue;
            }
            item->SetTitle(media->GetChildNodeText(u"Title"_s, {}));
            QString artist = media->GetChildNodeText(u"MainInterpret"_s, {});
            // The author only stands in when no main interpreter is given.
            if (artist.isEmpty())
                artist = media->GetChildNodeText(u"Author"_s, {});
            item->SetArtist(artist);
            item->SetDuration(seconds(media.get(), u"Duration"_s));
            Ref<ISXMLNode> markers;
            // An item without a MarkerSet keeps the cue points it has. With one, all seven points
            // are written.
            if (media->TrySelectNode(u"MarkerSet"_s, markers) && item->IsCueable()) {
                const std::pair<const char16_t*, TCuePositionType> kMarkers[] = {
                    {u"MarkIn", ptCueIn}, {u"MarkOut", ptCueOut}, {u"FadeIn", ptFadeIn},      {u"FadeOut", ptFadeOut},
                    {u"Intro", ptRamp1},  {u"Outro", ptOutro},    {u"CrossOut", ptStartNext},
                };
                for (const auto& [name, position] : kMarkers)
                    item->SetCuePosition(position, seconds(markers.get(), QString::fromUtf16(name)));
            }
        } else {
            // An element without media is a container only if some other entry refers to it, and
            // otherwise a dummy that carries title and duration.
            item = parents.contains(id) ? NewContainer(Instance()) : NewDummy(Instance());
            // Entered only after the parent lookup above, so an element that names itself as
            // parent does not find its own container. If an Id occurs twice, later children go to
            // the newer container.
            if (parents.contains(id))
                containers[id] = item;
            item->SetTitle(element->GetChildNodeText(u"Title"_s, {}));
            item->SetDuration(seconds(element.get(), u"Duration"_s));
        }
        const QString elementType = element->GetChildNodeText(u"ElementType"_s, {});
        // "Story" has its own rule; other texts go through the general type keys and end as
        // pitUnknown when no key fits.
        item->SetItemType(elementType == u"Story"_s ? pitNews : foreignio::ItemTypeFromKey(elementType, pitUnknown));
        (target ? target : result.get())->Add(item.get());
    }
    return result;
}

// ---- Carmen commercial log

void TCarmenCommercialPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("CarmenCommercial")
        .Description("Carmen Commercial log")
        .Add<PlaylistFileExtensionAttribute>(u"rec"_s)
        .Add<SupportsHourFilterAttribute>()
        .Add<SupportsBlockFilterAttribute>();
}

Ref<IPlaylist> TCarmenCommercialPlaylistImporter::DoLoadPlaylist(const QString& iFilename,
                                                                 IProgressIndicator* iProgressIndicator)
{
    // -1 for hour and block switches both filters off, so the whole log and a part of it share one
    // reader.
    return Read(iFilename, -1, -1, iProgressIndicator);
}

Ref<IPlaylist> TCarmenCommercialPlaylistImporter::DoLoadPlaylistPart(const QString& iFilename, int iHour, int iBlock,
                                                                     IProgressIndicator* iProgressIndicator)
{
    return Read(iFilename, iHour, iBlock, iProgressIndicator);
}

// Each line has the form name=IDs. The name says when the line runs, but only by way of the
// configuration, which maps it to an hour and block; the IDs are looked up in the database one by
// one.
Ref<IPlaylist> TCarmenCommercialPlaylistImporter::Read(const QString& iFilename, int iHour, int iBlock,
                                                       IProgressIndicator* iProgressIndicator)
{
    // Checked before the file is read, because every entry of this log comes from a lookup.
    if (!CurrentItemLookup())
        throw EPlaylistStorageError(TranslateText("This import filter needs a working database connection."));
    const QStringList lines = foreignio::ReadAnsiFileLines(iFilename);
    const bool part = iHour != -1 || iBlock != -1;
    static const QRegularExpression kSlot(u"^(\\d+)-(\\d+)$"_s);
    IConfiguration* config = Instance()->GetConfig();
    Ref<IPlaylist> result = NewPlaylist();
    Ref<IProgressIndicatorAccess> task = iProgressIndicator->StartProgressWithCount(lines.size(), rmNumber);
    for (const QString& line : lines) {
        const qsizetype equals = line.indexOf(u'=');
        // A line without "=" counts as a name without a value and adds no items.
        const QString name = equals >= 0 ? line.left(equals) : line;
        const QString value = equals >= 0 ? line.mid(equals + 1) : QString();
        // Made before the filter below, so that skipped lines count towards the progress total of
        // lines.size() as well.
        Ref<IProgressIndicator> step = task->CreateProgressIndicator(name, false, acNever);
        // Slots matter only when a part is wanted; a full import takes every line, even with no
        // configuration. In a partial import a name without a valid slot is left out, so without a
        // configuration the result is empty.
        if (part) {
            const QString slot = config ? config->ReadString(u"Sendalon"_s, u"CarmenCommercialImport"_s, name, {}) : QString();
            // A slot "6-2" means hour 6, block 2. It passes for hour 6 with block -1 and is
            // skipped for hour 7 or for block 3.
            const QRegularExpressionMatch m = kSlot.match(slot);
            if (!m.hasMatch() || (iHour != -1 && m.captured(1).toInt() != iHour)
                || (iBlock != -1 && m.captured(2).toInt() != iBlock))
                continue;
        }
        // Set anew for each line and before its lookups, so the context in force during LookupItem
        // names this file and this line.
        fCurrentContext = fCurrentFilename + u'\r' + name;
        // "12;0;34" becomes "12,0,34" and adds the items 12 and 34. Order and repeats are kept, so
        // an ID listed twice is added twice.
        for (const QString& id : LinesFromCommaText(QString(value).replace(u';', u',')))
            if (!id.isEmpty() && id != u"0"_s)
                result->Add(LookupItem(id, 2).get());
    }
    return result;
}

// ---- WinMedia EDT

void TEDTPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("EDT").Description("WinMedia EDT").Add<PlaylistFileExtensionAttribute>(u"edt"_s);
}

TEDTPlaylistImporter::TEDTPlaylistImporter(IInstanceData* iInstance)
    // The last entry of a chain has nothing after it; it is a point like the others.
    : TBasePlaylistImporter(iInstance), fFadeEntry(u"^~(\\d+)!(-?\\d+)(.*)"_s)
{
}

// The file is a run of name=value lines cut into sections by Mark. The audio files carry no names
// in the list: they are numbered from 0 in the order of the sections.
Ref<IPlaylist> TEDTPlaylistImporter::DoLoadPlaylist(const QString& iFilename, IProgressIndicator*)
{
    const QStringList lines = DecodeCueTextLines(ReadPlaylistFileBytes(iFilename));
    const QFileInfo info(iFilename);
    // The audio lies in a folder named like the list beside it: "/lists/day.edt" leads to
    // "/lists/day/0", "/lists/day/1" and so on. Only the last suffix is removed.
    const QString folder = IncludeTrailingDelimiterOrEmpty(info.absolutePath()) + info.completeBaseName() + u'/';
    Ref<IPlaylist> result = NewPlaylist();
    // True at the start, so lines before the first Mark form a section of their own.
    bool newItem = true;
    int counter = 0;
    qint64 lastPosition = 0;
    Ref<IPlaylistItem> current, previous;
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        const qsizetype equals = line.indexOf(u'=');
        const QString name = (equals >= 0 ? line.left(equals) : line).trimmed();
        const QString value = equals >= 0 ? line.mid(equals + 1) : QString();
        if (name == u"Mark"_s) {
            // Only notes that a section begins; the item is made at the next line with content.
            // Two marks in a row or one at the end therefore add no item and use up no number.
            newItem = true;
            continue;
        }
        if (newItem) {
            // The item before is kept because its start-next point only becomes known from this
            // section's Position.
            previous = current;
            current = FileItemOrError(folder + QString::number(counter), {});
            result->Add(current.get());
            // Counts failed files too, or all later sections would be paired with the wrong audio.
            ++counter;
            newItem = false;
        }
        if (IsErrorEntry(current.get())) {
            continue;  // the section's values belong to the file that could not be made
        } else if (name == u"Name"_s) {
            // "Duo - Song" gives artist and title. Without the separator the whole value is the
            // title and the artist is left as it was.
            const QStringList parts = value.split(u" - "_s);
            if (parts.size() >= 2) {
                current->SetArtist(parts[0]);
                current->SetTitle(parts[1]);
            } else {
                current->SetTitle(value);
            }
        } else if (name == u"Length"_s) {
            // Unlike Position, a length that is no whole number ends the import with an exception.
            current->SetDuration(WholeNumber(value) / 1000.0);
        } else if (name == u"Position"_s) {
            bool whole = false;
            const qint64 position = value.trimmed().toLongLong(&whole);
            if (whole) {
                // Positions are on the timeline of the whole list, so their difference is how long
                // the earlier item runs before the next one starts: 180000 followed by 400000 sets
                // its start-next point to 220 seconds. The first section has no earlier item.
                if (previous && previous->IsCueable())
                    previous->SetCuePosition(ptStartNext, (position - lastPosition) / 1000.0);
                // Must follow the calculation above, which needs the position of the section
                // before.
                lastPosition = position;
            }
        } else if (name == u"Fade"_s && current->IsCueable()) {
            // Points are added straight to the envelope the item hands out, and nothing is set
            // back afterwards.
            Ref<IEnvelope> envelope = current->GetVolumeEnvelope();
            QString rest = value.trimmed();
            // Each round takes one entry off the front: "~0!-200~1500!0" gives the point 0 s /
            // -200, then 1.5 s / 0, and the empty rest ends the loop. Text that does not fit the
            // form ends it too, and the points read so far stay.
            for (QRegularExpressionMatch m = fFadeEntry.match(rest); m.hasMatch(); m = fFadeEntry.match(rest)) {
                envelope->AddPoint(WholeNumber(m.captured(1)) / 1000.0, WholeNumber(m.captured(2)), {});
                rest = m.captured(3);
            }
            // A curve whose last value is not 0 is closed with -200 at the item's end, and one
            // whose first value is not 0 opens with -200 at 0 s. The end is the duration known at
            // this moment, so the section's Length line has to come before its Fade line to count
            // here.
            if (envelope->GetCount() > 0) {
                if (envelope->GetValue(envelope->GetCount() - 1) != 0)
                    envelope->AddPoint(current->GetDuration(), -200, {});
                if (envelope->GetValue(0) != 0)
                    envelope->AddPoint(0, -200, {});
            }
        }
    }
    return result;
}

// ---- Zillenbiller playlist with its advertising side file

namespace {

// A time text of the forms in the playlist ("mm:ss", "hh:mm:ss") as seconds; the forms' patterns
// only let digits through, so a failure here is a form this reader does not know.
double TimeTextSeconds(IInstanceData* iInstance, const QString& iText)
{
    // -1 can serve as the failure mark because the times read here are never negative. A plain
    // default of 0 would hide a bad text behind a valid time.
    const double seconds = TimeStrToSecondsDef(iInstance, iText, -1);
    if (seconds < 0)
        throw EPlaylistStorageError(u"'%1' is not a valid time"_s.arg(iText));
    return seconds;
}

// hh:mm[:ss] as a time of day.
TDateTime TimeOfDay(const QString& iText)
{
    // value() yields an empty text for a missing part, which counts as 0, so "06:30" and
    // "06:30:00" both give about 0.27083.
    const QStringList parts = iText.split(u':');
    return parts.value(0).toInt() / 24.0 + parts.value(1).toInt() / 1440.0 + parts.value(2).toInt() / 86400.0;
}

}  // namespace

void TZillenbillerPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("Zillenbiller").Description("Zillenbiller").Add<PlaylistFileExtensionAttribute>(u"pl1"_s);
}

// The music and jingle patterns share a run of six groups that setCues reads by position:
// duration, ramp, start, its hundredths, end, its hundredths. The run begins at group 3 for music
// and at group 1 for jingles; a group added or removed shifts all the numbers used in
// DoLoadPlaylist.
TZillenbillerPlaylistImporter::TZillenbillerPlaylistImporter(IInstanceData* iInstance)
    : TBasePlaylistImporter(iInstance),
      fTopOfHour(u"^(\\d\\d:\\d\\d:\\d\\d)M---"_s),
      fMusicTabs(u"^\\d\\d:\\d\\d:\\d\\dD-M-(\\d\\d\\d\\d)-(\\d\\d)\\t<(\\d\\d:\\d\\d)>\\t+(\\d\\d)\\t\\((\\d\\d:\\d\\d):(\\d\\d)\\s-\\s(\\d\\d:\\d\\d):(\\d\\d)\\)\\t(.*)\\t(.*)"_s),
      fMusicBlanks(u"^\\d\\d:\\d\\d:\\d\\dD-M-(\\d\\d\\d\\d)-(\\d\\d)\\s<(\\d\\d:\\d\\d)>\\s+(\\d\\d)\\t\\((\\d\\d:\\d\\d):(\\d\\d)\\s-\\s(\\d\\d:\\d\\d):(\\d\\d)\\)\\s+(.*)"_s),
      fJingle(u"^\\d\\d:\\d\\d:\\d\\d.-B\\s+<(\\d\\d:\\d\\d)>\\s+(\\d\\d)\\s+\\((\\d\\d:\\d\\d):(\\d\\d)\\s-\\s(\\d\\d:\\d\\d):(\\d\\d)\\)\\s+(.*)"_s),
      fBreak(u"^(\\d\\d:\\d\\d)\\s(.*)\\s+\\d\\d:\\d\\d"_s)
{
}

// Each line of the list yields exactly one item, chosen by the first pattern that fits. The breaks
// from the side file are added only when the list is complete.
Ref<IPlaylist> TZillenbillerPlaylistImporter::DoLoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator)
{
    IConfiguration* config = Instance()->GetConfig();
    // Without a configuration each setting takes its default.
    const auto setting = [config](const QString& iKey, const QString& iDefault) {
        return config ? config->ReadString(u"Sendalon"_s, u"Zillenbiller"_s, iKey, iDefault) : iDefault;
    };
    const QString musicFolder = IncludeTrailingDelimiterOrEmpty(setting(u"MusicFolder"_s, {}));
    // The playlist names the file below its folder with a backslash; under a folder written
    // with "/" the name takes that delimiter, or the file would never be found.
    const QChar delimiter = musicFolder.contains(u'\\') && !musicFolder.contains(u'/') ? u'\\' : u'/';
    // Read before the list, so an unreadable setting ends the import even when no line would use
    // it.
    const double topOfHourDuration = TimeTextSeconds(Instance(), setting(u"TOHDuration"_s, u"210"_s));

    Ref<IPlaylist> result = NewPlaylist();
    const QStringList lines = foreignio::ReadAnsiFileLines(iFilename);
    Ref<IProgressIndicatorAccess> task = iProgressIndicator->StartProgressWithCount(lines.size(), rmNumber);
    const auto hundredths = [](const QString& iDigits) { return iDigits.toInt() / 100.0; };
    // Reads six groups from iFirst on. "<03:45>", "12" and "(00:00:50 - 03:40:25)" give a duration
    // of 225 s, a ramp of 12 s, a cue-in at 0.5 s and a fade-out at 220.25 s. An item that takes
    // no cue points still gets its duration.
    const auto setCues = [&](IPlaylistItem* iItem, const QRegularExpressionMatch& m, int iFirst) {
        iItem->SetDuration(TimeTextSeconds(Instance(), m.captured(iFirst)));
        if (!iItem->IsCueable())
            return;
        iItem->SetCuePosition(ptRamp1, m.captured(iFirst + 1).toInt());
        iItem->SetCuePosition(ptCueIn, TimeTextSeconds(Instance(), m.captured(iFirst + 2)) + hundredths(m.captured(iFirst + 3)));
        iItem->SetCuePosition(ptFadeOut, TimeTextSeconds(Instance(), m.captured(iFirst + 4)) + hundredths(m.captured(iFirst + 5)));
    };
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        Ref<IProgressIndicator> step = task->CreateProgressIndicator(QStringLiteral("Line %1").arg(i), false, acNever);
        Ref<IPlaylistItem> item;
        if (const QRegularExpressionMatch m = fTopOfHour.match(line); m.hasMatch()) {
            item = NewDummy(Instance());
            item->SetTitle(TranslateText("Top of the hour"));
            item->SetArtist(m.captured(1));
            item->SetDuration(topOfHourDuration);
            item->SetTiming(timHard);
            // The time in the line is used twice: as text in the artist and as the fixed start,
            // with "06:00:00" giving 0.25.
            item->SetFixTime(TimeOfDay(m.captured(1)));
            item->SetColor(65280);
        } else if (const QRegularExpressionMatch m = fMusicTabs.match(line); m.hasMatch()) {
            // The number "1234-05" in the line stands for the file 05.mp3 in the folder 1234 below
            // the music folder.
            item = FileItemOrError(musicFolder + m.captured(1) + delimiter + m.captured(2) + u".mp3"_s, fFileImportTasks);
            if (!IsErrorEntry(item.get())) {
                setCues(item.get(), m, 3);
                item->SetArtist(m.captured(9));
                item->SetTitle(m.captured(10));
            }
        } else if (const QRegularExpressionMatch m = fMusicBlanks.match(line); m.hasMatch()) {
            item = FileItemOrError(musicFolder + m.captured(1) + delimiter + m.captured(2) + u".mp3"_s, fFileImportTasks);
            if (!IsErrorEntry(item.get())) {
                setCues(item.get(), m, 3);
                // Here artist and title share one text in fixed columns: characters 0 to 19 are
                // the artist, 20 is passed over and 21 to 40 are the title. A text that ends early
                // gives an empty title.
                item->SetArtist(m.captured(9).left(20).trimmed());
                item->SetTitle(m.captured(9).mid(21, 20).trimmed());
            }
        } else if (const QRegularExpressionMatch m = fJingle.match(line); m.hasMatch()) {
            // The last group is the file name itself and is used as written, without the music
            // folder.
            item = FileItemOrError(m.captured(7), {});
            if (!IsErrorEntry(item.get())) {
                setCues(item.get(), m, 1);
                item->SetColor(65535);
            }
        } else {
            // An unknown line stays visible in the playlist as a dummy with its text as the title,
            // so nothing from the list is lost.
            item = NewDummy(Instance());
            item->SetTitle(line);
            item->SetArtist(u"?"_s);
        }
        result->Add(item.get());
    }
    // Has to come last: the breaks are placed by start times, which depend on the items already in
    // the playlist.
    ReadBreaks(iFilename, result.get());
    return result;
}

// Works in two steps: it first gathers the breaks with their spots from the side file, then puts
// each one into the playlist by time.
void TZillenbillerPlaylistImporter::ReadBreaks(const QString& iFilename, IPlaylist* iPlaylist)
{
    const QFileInfo info(iFilename);
    // "/lists/day.pl1" is paired with "/lists/day.sa1". A missing side file is no error; the
    // playlist is then left without breaks.
    const QString sideFile = IncludeTrailingDelimiterOrEmpty(info.absolutePath()) + info.completeBaseName() + u".sa1"_s;
    if (!QFileInfo::exists(sideFile))
        return;
    // A copy, so that leaving out fitAutoCue affects the spots only and not the importer's own
    // setting.
    TFileImportTasks tasks = fFileImportTasks;
    tasks.Exclude(fitAutoCue);
    std::vector<Ref<IPlaylistItem>> breaks;
    // The playlist of the break being read. While it is null, before the first heading or after an
    // empty line, lines that are no heading are ignored.
    IPlaylist* current = nullptr;
    for (const QString& line : foreignio::ReadAnsiFileLines(sideFile)) {
        if (const QRegularExpressionMatch m = fBreak.match(line); m.hasMatch()) {
            Ref<IPlaylistItem> container = NewContainer(Instance());
            container->SetColor(255);
            // The title group is greedy and takes in all but one of the blanks before the closing
            // time, hence the trim: "06:30 Spots   06:33" gives "Spots".
            container->SetTitle(m.captured(2).trimmed());
            container->SetTiming(timSoft);
            container->SetFixTime(TimeOfDay(m.captured(1)));
            // This reference keeps the container alive while current points to its content.
            breaks.push_back(container);
            current = ContentOf(container.get());
        } else if (line.isEmpty()) {
            current = nullptr;
        } else if (current) {
            const foreignio::TZillenbillerSpot spotLine = foreignio::ReadZillenbillerSpotLine(line);
            Ref<IPlaylistItem> spot = FileItemOrError(spotLine.Filename, tasks);
            if (!IsErrorEntry(spot.get()))
                spot->SetTitle(spotLine.Title);
            current->Add(spot.get());
        }
    }
    // Each break goes before the first item the playlist's timing starts after the break's time
    // (items that overflow their fixed time do not count), or at the end.
    for (const Ref<IPlaylistItem>& container : breaks) {
        // Only the time of day is compared. Cutting off the whole days lets a calculated start
        // that includes a date be measured against the break's plain time.
        const double at = container->GetFixTime() - std::floor(container->GetFixTime());
        // Holds when no item starts later than the break.
        int position = iPlaylist->GetCount();
        for (int i = 0; i < iPlaylist->GetCount(); ++i) {
            Ref<IPlaylistItemMetadata> metadata = iPlaylist->GetMetadata(i);
            // Missing metadata becomes -1 and is skipped by the next test, whose first half also
            // keeps the null pointer from being used in the second.
            const TDateTime start = metadata ? metadata->GetStartTime(sttCalculated) : -1;
            if (start < 0 || metadata->GetStatusFlags().Contains(pisfOverflow))
                continue;
            // Strictly later: for a break at 0.25, an item starting at exactly 0.25 stays in front
            // of it, and one at 45000.27 is the place to insert.
            if (start - std::floor(start) > at) {
                position = i;
                break;
            }
        }
        // Inserted at once and not gathered first, so the search for the next break runs over a
        // list that already holds this one, with its count and positions up to date.
        iPlaylist->Insert(position, container.get());
    }
}
