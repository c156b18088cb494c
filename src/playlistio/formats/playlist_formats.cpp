#include "playlistio/formats/playlist_formats.h"

#include "classes/system/save_file.h"
#include "playlistio/formats/m3u_format.h"
#include "playlistio/storage/playlist_files.h"

#include "app/factory/factory.h"
#include "app/http/http_client.h"  // RedactURL
#include "app/instance/instance.h"
#include "app/syslog/system_log.h"
#include "classes/configobj/config_object.h"
#include "classes/configobj/config_object_list.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "classes/xml/sxml_writer.h"
#include "fileitems/import/file_import.h"
#include "playlist/kinds/simple_items.h"
#include "playlist/playlist/item_lookup_intf.h"
#include "playlist/playlist/playlist_clipboard.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <vector>

using namespace SendalonTypes;

namespace {

// Writes the whole of iData or leaves the old file as it was.
void WriteFileAtomically(const QString& iFilename, const QByteArray& iData)
{
    QString error;
    if (!SaveFileBytes(iFilename, iData, error))
        throw EPlaylistStorageError(QStringLiteral("Cannot write file \"%1\": %2").arg(iFilename, error));
}

}  // namespace

// ---- own formats: exporters

void TQVPPlaylistExporter::DeclareClass(TClassDecl& c)
{
    c.ID("QVP").Description("Playlist").Add<PlaylistFileExtensionAttribute>(QStringLiteral("qvp"));
}

void TQVPPlaylistExporter::SavePlaylist(IPlaylist* iPlaylist, const QString& iFilename, IProgressIndicator*)
{
    // Built in a document that is only written: a libxml2 tree of a long playlist cost more to
    // make and free than the file takes to write. Should some item ask that document for what
    // it does not do, the playlist is written again through a full document.
    {
        Ref<ISXMLWriteDocument> written = CreateXMLWriteDoc();
        Ref<ISXMLNode> element;
        try {
            element = iPlaylist->SaveAsXML(written.get(), 0);
        } catch (const std::exception&) {
            if (!written->Refused())
                throw;
        }
        if (!written->Refused()) {
            written->SetDocumentElement(element.get());
            written->SaveToFile(iFilename, true);
            return;
        }
    }
    Ref<ISXMLDocument> document = StorageFactory(Instance())->CreateXMLDocument();
    Ref<ISXMLNode> element = iPlaylist->SaveAsXML(document.get(), 0);
    document->SetDocumentElement(element.get());
    document->SaveToFile(iFilename, true);
}

void TQVPJPlaylistExporter::DeclareClass(TClassDecl& c)
{
    c.ID("QVPJ")
        .Description("Playlist (JSON)")
        .Add<PlaylistFileExtensionAttribute>(QStringLiteral("qvpj"))
        .Add<PlaylistFileExtensionAttribute>(QStringLiteral("json"));
}

void TQVPJPlaylistExporter::SavePlaylist(IPlaylist* iPlaylist, const QString& iFilename, IProgressIndicator*)
{
    iPlaylist->Save(0)->Save(iFilename);
}

// ---- own formats: importers

Ref<ISXMLDocument> TXMLPlaylistImporter::LoadDocument(const QString& iFilename)
{
    Ref<ISXMLDocument> document = StorageFactory(Instance())->CreateXMLDocument();
    document->LoadFromFile(iFilename);
    if (!document->GetDocumentElement())
        throw EPlaylistStorageError(QStringLiteral("The file \"%1\" holds no playlist").arg(iFilename));
    return document;
}

Ref<IPlaylist> TXMLPlaylistImporter::LoadPlaylistElement(ISXMLNode* iNode, const QString& iMarkup)
{
    Ref<IPlaylist> playlist = NewPlaylist();
    LoadPlaylistElementInto(playlist.get(), iNode, iMarkup);
    return playlist;
}

void TXMLPlaylistImporter::LoadPlaylistElementInto(IPlaylist* iPlaylist, ISXMLNode* iNode, const QString& iMarkup)
{
    // A list reads all its entries before it takes any of them: a failed read leaves it as it was.
    if (iMarkup.isEmpty() || !iNode->SelectNode(iMarkup)) {
        try {
            iPlaylist->LoadFromXML(iNode);
            return;
        } catch (const std::exception&) {
            // Some entry cannot be read: the element is read again entry by entry below.
        }
    }
    Ref<ISXMLNode> copy = CopyPlaylistElement(iNode, iMarkup);
    iPlaylist->LoadFromXML(copy.get());
}

Ref<ISXMLNode> TXMLPlaylistImporter::CopyPlaylistElement(ISXMLNode* iNode, const QString& iMarkup)
{
    IFactory* factory = StorageFactory(Instance());
    Ref<ISXMLDocument> document = iNode->GetOwnerDocument();
    Ref<ISXMLNode> copy = document->CreateElement(iNode->GetNodeName());
    Ref<IStrings> attributes(new TStringsAdapter());
    iNode->GetAttributes(attributes.get());
    for (int i = 0; i < attributes->GetCount(); ++i)
        copy->SetAttribute(attributes->GetName(i), attributes->GetValueFromIndex(i));

    std::vector<Ref<ISXMLNode>> entries;
    Ref<ISXMLNodeList> children = iNode->GetChildNodes();
    for (int i = 0; i < children->GetCount(); ++i) {
        Ref<ISXMLNode> child = children->GetItem(i);
        const QString name = child->GetNodeName();
        if (!name.startsWith(u'#') && name != iMarkup)
            entries.push_back(child);
    }
    for (std::size_t index = 0; index < entries.size(); ++index) {
        ISXMLNode* entry = entries[index].get();
        try {
            factory->CreatePlaylistItemFromXML(entry);
            copy->AppendChild(entry);
        } catch (const std::exception& e) {
            Ref<IPlaylistItem> error = UnreadableEntryItem(int(index), e, entry->GetXML(false));
            Ref<ISXMLNode> replacement = error->SaveAsXML(document.get(), 0);
            copy->AppendChild(replacement.get());
        }
    }
    return copy;
}

void TQVPPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("QVP")
        .Description("Playlist")
        .Add<PlaylistFileExtensionAttribute>(QStringLiteral("qvp"))
        .Add<HasExporterAttribute>(QStringLiteral("QVP"));
}

Ref<IPlaylist> TQVPPlaylistImporter::DoLoadPlaylist(const QString& iFilename, IProgressIndicator*)
{
    Ref<ISXMLDocument> document = LoadDocument(iFilename);
    return LoadPlaylistElement(document->GetDocumentElement().get());
}

void TQVPPlaylistImporter::DoLoadPlaylistInto(IPlaylist* iPlaylist, const QString& iFilename, IProgressIndicator*)
{
    Ref<ISXMLDocument> document = LoadDocument(iFilename);
    LoadPlaylistElementInto(iPlaylist, document->GetDocumentElement().get());
}

void TQVPJPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("QVPJ")
        .Description("Playlist (JSON)")
        .Add<PlaylistFileExtensionAttribute>(QStringLiteral("qvpj"))
        .Add<PlaylistFileExtensionAttribute>(QStringLiteral("json"))
        .Add<HasExporterAttribute>(QStringLiteral("QVP"));
}

Ref<IPlaylist> TQVPJPlaylistImporter::DoLoadPlaylist(const QString& iFilename, IProgressIndicator*)
{
    Ref<IPlaylist> playlist = NewPlaylist();
    Ref<IPersistentStorage> tree = LoadPersistentStorageFromFile(iFilename);
    try {
        playlist->Load(tree.get());
        return playlist;
    } catch (const std::exception&) {
        // Some entry cannot be read: the entries are tried one by one below.
    }
    Ref<IPersistentObject> root = tree->AsObject();
    Ref<IPersistentArray> entries;
    if (root->FindArray(QStringLiteral("Items"), entries)) {
        IFactory* factory = StorageFactory(Instance());
        Ref<IPersistentArray> readable = root->CreateArray();
        for (int index = 0; index < entries->GetCount(); ++index) {
            Ref<IPersistentStorage> entry = entries->GetItem(index);
            try {
                factory->CreatePlaylistItemFromPersistentObject(entry->AsObject().get());
                readable->Add(entry);
            } catch (const std::exception& e) {
                Ref<IPlaylistItem> error = UnreadableEntryItem(index, e, entry->AsJSon(false, false));
                Ref<IPersistentStorage> replacement = error->Save(0);
                replacement->AsObject()->SetString(QStringLiteral("Class"), error->GetObjectClassID());
                readable->Add(replacement);
            }
        }
        root->SetValue(QStringLiteral("Items"), readable);
    }
    playlist->Load(root.get());
    return playlist;
}

void TQVDPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("QVD")
        .Description("Desktop")
        .Add<PlaylistFileExtensionAttribute>(QStringLiteral("qvd"))
        .Add<PlaylistFileExtensionAttribute>(QStringLiteral("qvt"));
}

Ref<IPlaylist> TQVDPlaylistImporter::DoLoadPlaylist(const QString& iFilename, IProgressIndicator*)
{
    Ref<ISXMLDocument> document = LoadDocument(iFilename);
    Ref<ISXMLNodeList> nodes = document->GetDocumentElement()->SelectNodes(QStringLiteral("/Sendalon/PlaybackControl/Playlist"));
    if (nodes->GetCount() == 0)
        throw EPlaylistStorageError(QStringLiteral("Cannot find playlist in desktop file."));
    return LoadPlaylistElement(nodes->GetItem(0).get());
}

void TQVPXPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("QVPX")
        .Description("Playlist Package")
        .Add<PlaylistFileExtensionAttribute>(QStringLiteral("qvpx"))
        .Add<SupportsHourFilterAttribute>()
        .Add<SupportsBlockFilterAttribute>();
}

void TQVPXPlaylistImporter::BeginFile(const QString& iFilename)
{
    TXMLPlaylistImporter::BeginFile(iFilename);
    fDocument = LoadDocument(iFilename);
}

Ref<IPlaylist> TQVPXPlaylistImporter::DoLoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator)
{
    return DoLoadPlaylistPart(iFilename, -1, -1, iProgressIndicator);
}

Ref<IPlaylist> TQVPXPlaylistImporter::DoLoadPlaylistPart(const QString&, int iHour, int iBlock, IProgressIndicator*)
{
    Ref<IPlaylist> result = NewPlaylist();
    QString query;
    if (iHour >= 0 && iBlock >= 0)
        query = QStringLiteral("/Playlists/Playlist[@Hour=\"%1\" and Block=\"%2\"]").arg(iHour).arg(iBlock);
    else if (iHour < 0)
        query = QStringLiteral("/Playlists/Playlist");
    else
        query = QStringLiteral("/Playlists/Playlist[@Hour=\"%1\" ]").arg(iHour);
    Ref<ISXMLNodeList> nodes = fDocument->GetDocumentElement()->SelectNodes(query);
    result->BeginUpdate();
    try {
        for (int i = 0; i < nodes->GetCount(); ++i) {
            Ref<IPlaylist> part = LoadPlaylistElement(nodes->GetItem(i).get(), QStringLiteral("Block"));
            result->Append(part.get(), true);
        }
    } catch (...) {
        result->EndUpdate();
        throw;
    }
    result->EndUpdate();
    return result;
}

// ---- M3U

void TBaseM3UPlaylistExporter::SavePlaylist(IPlaylist* iPlaylist, const QString& iFilename, IProgressIndicator*)
{
    m3u::TWriteOptions options;
    options.ExtM3U = fExtM3U;
    QStringList lines;
    iPlaylist->BeginRead();
    try {
        lines = m3u::PlaylistToM3ULines(iPlaylist, options);
    } catch (...) {
        iPlaylist->EndRead();
        throw;
    }
    iPlaylist->EndRead();
    WriteFileAtomically(iFilename, m3u::EncodeM3ULines(lines, fUtf8));
}

void TM3UPlaylistExporter::DeclareClass(TClassDecl& c)
{
    c.ID("M3U").Description("M3U Playlist").Add<PlaylistFileExtensionAttribute>(QStringLiteral("m3u"));
}

void TExtM3UPlaylistExporter::DeclareClass(TClassDecl& c)
{
    c.ID("ExtM3U").Description("Extended M3U Playlist").Add<PlaylistFileExtensionAttribute>(QStringLiteral("m3u"));
}

TExtM3UPlaylistExporter::TExtM3UPlaylistExporter(IInstanceData* iInstance) : TBaseM3UPlaylistExporter(iInstance)
{
    fExtM3U = true;
}

void TM3U8PlaylistExporter::DeclareClass(TClassDecl& c)
{
    c.ID("M38U").Description("M3U8 Playlist").Add<PlaylistFileExtensionAttribute>(QStringLiteral("m3u8"));
}

TM3U8PlaylistExporter::TM3U8PlaylistExporter(IInstanceData* iInstance) : TBaseM3UPlaylistExporter(iInstance)
{
    fUtf8 = true;
}

Ref<IPlaylist> TBaseM3UPlaylistImporter::DoLoadPlaylist(const QString& iFilename, IProgressIndicator*)
{
    Ref<IPlaylist> result = NewPlaylist();
    QStringList lines;
    {
        QFile file(iFilename);
        if (!file.open(QIODevice::ReadOnly))
            throw EPlaylistStorageError(QStringLiteral("Error loading ") + iFilename);
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw EPlaylistStorageError(QStringLiteral("Error loading ") + iFilename);
        lines = m3u::DecodeM3ULines(bytes);
    }

    m3u::TReadContext context;
    context.Factory = StorageFactory(Instance());
    context.BaseFolder = QFileInfo(iFilename).absolutePath();
    context.URLEncoded = fURLEncoded;
    context.MakeFileItem = [this](const QString& iName, bool iUseOwnTasks, bool iReadFile) {
        if (!iReadFile)
            return CreateFileItemEx(iName, {});
        if (iUseOwnTasks)
            return CreateFileItem(iName);
        TFileImportTasks tasks = fFileImportTasks;
        tasks.Exclude(fitAutoCue);
        return CreateFileItemEx(iName, tasks);
    };
    context.LoadPlaylist = [this](const QString& iName) { return CreatePlaylistFromFile(Instance(), iName, fItemLookup); };
    context.LookAtAddresses = [this, iFilename](const QStringList& iUrls) {
        std::map<QString, TAddressProbe> found = ProbeAddresses(iUrls);
        ISystemLog* log = Instance()->GetSystemLog();
        // A note, not a warning: the host may be back by the item's turn, and if not, playout
        // reports the item's fault then, once.
        for (const auto& [url, probe] : found)
            if (log && probe.Content == TAddressContent::Unreachable)
                log->Log(lcInfo, QStringLiteral("%1: no answer from %2 within %3 ms (%4); it is imported as a file")
                                        .arg(iFilename, RedactURL(url))
                                        .arg(kAddressProbeDeadlineMs)
                                        .arg(probe.Error));
        return found;
    };
    context.LookupItem
        = [this](const QString& iID, const QString& iDatabase, bool& oHaveDatabase) -> Ref<IPlaylistItem> {
        // A named database among the instance's; without a name the importer's own lookup, else
        // the instance's first enabled database, as for every other importer.
        IItemLookup* lookup = iDatabase.isEmpty() ? fItemLookup : nullptr;
        if (!lookup)
            if (auto* instance = dynamic_cast<TInstanceData*>(Instance()))
                if (IConfigObjectList* databases = instance->GetDatabases()) {
                    databases->BeginRead();
                    for (int i = 0; i < databases->GetCount() && !lookup; ++i) {
                        Ref<IConfigObject> database = databases->GetItem(i);
                        auto* candidate = dynamic_cast<IItemLookup*>(database.get());
                        if (candidate
                            && (iDatabase.isEmpty() ? database->GetEnabled()
                                                    : candidate->GetDatabaseUniqueID() == iDatabase))
                            lookup = candidate;
                    }
                    databases->EndRead();
                }
        oHaveDatabase = lookup != nullptr;
        return lookup ? lookup->LookupByID(iID) : Ref<IPlaylistItem>();
    };

    result->BeginUpdate();
    try {
        int position = 0;
        m3u::LoadFromM3UData(context, result.get(), lines, position);
    } catch (...) {
        result->EndUpdate();
        throw;
    }
    result->EndUpdate();
    return result;
}

void TM3UPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("M3U")
        .Description("M3U Playlist")
        .Add<PlaylistFileExtensionAttribute>(QStringLiteral("m3u"))
        .Add<HasExporterAttribute>(QStringLiteral("M3U"));
}

void TUrlEncodedM3UPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("M3UUrlEncoded")
        .Description("M3U Playlist (URL-encoded/VLC3)")
        .Add<PlaylistFileExtensionAttribute>(QStringLiteral("m3u"))
        .Add<HasExporterAttribute>(QStringLiteral("M3U"));
}

TUrlEncodedM3UPlaylistImporter::TUrlEncodedM3UPlaylistImporter(IInstanceData* iInstance)
    : TBaseM3UPlaylistImporter(iInstance)
{
    fURLEncoded = true;
}

void TM3U8PlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("M3U8")
        .Description("M3U8 Playlist")
        .Add<PlaylistFileExtensionAttribute>(QStringLiteral("m3u8"))
        .Add<PlaylistFileExtensionAttribute>(QStringLiteral("m3u"))
        .Add<HasExporterAttribute>(QStringLiteral("M38U"));
}

// ---- registration

namespace {

template <class T>
void RegisterStorage(IFactory* iFactory, const QUuid& iGUID)
{
    Ref<IFactoryClass> adapter = CreateAdapter(T::ClassInfo());
    iFactory->RegisterClass(iGUID, adapter.get(), 0);
}

}  // namespace

void RegisterPlaylistFileClasses(IFactory* iFactory)
{
    RegisterStorage<TQVPPlaylistImporter>(iFactory, IID_IPlaylistImporter);
    RegisterStorage<TQVPJPlaylistImporter>(iFactory, IID_IPlaylistImporter);
    RegisterStorage<TQVDPlaylistImporter>(iFactory, IID_IPlaylistImporter);
    RegisterStorage<TQVPXPlaylistImporter>(iFactory, IID_IPlaylistImporter);
    RegisterStorage<TM3UPlaylistImporter>(iFactory, IID_IPlaylistImporter);
    RegisterStorage<TUrlEncodedM3UPlaylistImporter>(iFactory, IID_IPlaylistImporter);
    RegisterStorage<TM3U8PlaylistImporter>(iFactory, IID_IPlaylistImporter);
    RegisterStorage<TQVPPlaylistExporter>(iFactory, IID_IPlaylistExporter);
    RegisterStorage<TQVPJPlaylistExporter>(iFactory, IID_IPlaylistExporter);
    RegisterStorage<TM3UPlaylistExporter>(iFactory, IID_IPlaylistExporter);
    RegisterStorage<TExtM3UPlaylistExporter>(iFactory, IID_IPlaylistExporter);
    RegisterStorage<TM3U8PlaylistExporter>(iFactory, IID_IPlaylistExporter);
    SetPlaylistFileLoader([](IPlaylist* iPlaylist, const QString& iFilename, IItemLookup* iLookup) {
        LoadPlaylistFromFileEx(iPlaylist, iFilename, iLookup, nullptr);
    });
    SetPlaylistFileDropInserter([](IPlaylist* iPlaylist, const QStringList& iFiles, IProgressIndicator* iProgress) {
        auto* object = dynamic_cast<TInstanceObject*>(iPlaylist);
        IFactory* factory = object ? FactoryOf(object->Instance()) : nullptr;
        if (!factory)
            throw EPlaylistStorageError(QStringLiteral("The playlist's instance has no factory"));
        Ref<IStrings> names = factory->CreateStrings();
        for (const QString& file : iFiles)
            names->Add(file);
        InsertFilesEx(iPlaylist, 0, names.get(), factory->GetDefaultImportTasks(), iProgress);
    });
}
