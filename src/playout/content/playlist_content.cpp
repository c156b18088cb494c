/*
 * Supplies the origins a playlist's content can have and the record that ties a playlist to one of
 * them. An origin either hands out a fresh playlist with a fresh version stamp or refuses with an
 * exception; new playlists come from the instance's factory, and files are read and written
 * through the playlist storage code. The content information starts as untitled and keeps its base
 * content and version stamp on its own lock, again after each lock change. Saving or loading
 * through a provider does not touch that record: the caller has to update provider, base content
 * and flags itself.
 */
#include "playout/content/playlist_content.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "db/types/playlist_version_info.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlistio/storage/playlist_files.h"
#include "playlistio/storage/playlist_storage.h"

#include <QtCore/QFileInfo>

namespace {

IFactory& FactoryFor(IInstanceData* iInstance)
{
    IFactory* factory = FactoryOf(iInstance);
    // Callers use the returned reference unchecked, so a missing factory has to end here.
    if (!factory)
        throw Exception(QStringLiteral("The instance has no factory"));
    return *factory;
}

Ref<IPlaylistVersionInfo> NewVersionInfo(IInstanceData* iInstance)
{
    return Ref<IPlaylistVersionInfo>(Create<TPlaylistVersionInfo>(iInstance).get());
}

}  // namespace

Ref<IPlaylist> CreateContentPlaylist(IInstanceData* iInstance) { return FactoryFor(iInstance).CreatePlaylist(); }

Ref<IPlaylistExporter> FindPlaylistExporterForFile(IInstanceData* iInstance, const QString& iFilename)
{
    // The suffix is the part after the last dot, without the dot: "morning.show.m3u" asks for
    // "m3u".
    const QString extension = QFileInfo(iFilename).suffix();
    for (const Ref<IFactoryClass>& candidate : FactoryFor(iInstance).GetClasses(IID_IPlaylistExporter)) {
        // The question goes to the registered class, so no exporter is instantiated until one
        // matches; classes that describe no file storage are passed over.
        auto storage = QueryRef<IFileStorageClass>(candidate);
        if (storage && storage->SupportsExtension(extension))
            return QueryRef<IPlaylistExporter>(candidate->CreateInstance(iInstance));
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Providers

void TBasePlaylistContentProvider::DeclareClass(TClassDecl& c)
{
    c.ID("BasePlaylistContentProvider").Queue(mqtNone).ChangeMessage(MSG_NONE);
}

void TUntitledPlaylistContentProvider::DeclareClass(TClassDecl& c) { c.ID("UntitledPlaylistContentProvider"); }

QString TUntitledPlaylistContentProvider::GetShortCaption() { return TranslateText("(Untitled)"); }

bool TUntitledPlaylistContentProvider::Equals(IPlaylistContentProvider* iOther)
{
    // An untitled origin has no identity of its own, so any two of them are equal; null gives
    // false.
    return dynamic_cast<IUntitledPlaylistContentProvider*>(iOther) != nullptr;
}

void TUntitledPlaylistContentProvider::SaveContent(IPlaylist*, IPlaylist*, Ref<IPlaylistVersionInfo>&)
{
    throw Exception(TranslateText("Cannot save to Untitled"));
}

void TUntitledPlaylistContentProvider::GetCurrentContent(Ref<IPlaylist>& oContent,
                                                         Ref<IPlaylistVersionInfo>& oVersionInfo)
{
    oContent = CreateContentPlaylist(Instance());
    oVersionInfo = NewVersionInfo(Instance());
}

void TFilePlaylistContentProvider::DeclareClass(TClassDecl& c) { c.ID("FilePlaylistContentProvider"); }

TFilePlaylistContentProvider::TFilePlaylistContentProvider(IInstanceData* iInstance, IPlaylistExporter* iExporter,
                                                           const QString& iFilename)
    : TBasePlaylistContentProvider(iInstance), fFilename(iFilename), fExporter(iExporter)
{ }

TFilePlaylistContentProvider::~TFilePlaylistContentProvider() = default;

Ref<IPlaylistExporter> TFilePlaylistContentProvider::GetExporter() { return fExporter; }

bool TFilePlaylistContentProvider::Equals(IPlaylistContentProvider* iOther)
{
    // Null or a provider of another kind casts to null and so compares as different.
    auto* other = dynamic_cast<IFilePlaylistContentProvider*>(iOther);
    return other && other->GetFilename() == fFilename;
}

bool TFilePlaylistContentProvider::CanSaveContent() { return !fFilename.isEmpty() && fExporter; }

void TFilePlaylistContentProvider::SaveContent(IPlaylist* iContent, IPlaylist*, Ref<IPlaylistVersionInfo>&)
{
    // Must come before the call below, since fExporter may be null. The base content and version
    // stamp are ignored, so the caller's stamp stays as it was.
    if (!CanSaveContent())
        throw Exception(FormatPercentS(TranslateText("Cannot save to %s"), {fFilename}));
    fExporter->SavePlaylist(iContent, fFilename, nullptr);
}

void TFilePlaylistContentProvider::GetCurrentContent(Ref<IPlaylist>& oContent, Ref<IPlaylistVersionInfo>& oVersionInfo)
{
    // Loaded into a local first: if reading the file raises, both output references still hold
    // what the caller had.
    Ref<IPlaylist> content = CreateContentPlaylist(Instance());
    LoadPlaylistFromFile(content.get(), fFilename);
    oContent = content;
    oVersionInfo = NewVersionInfo(Instance());
}

// ---------------------------------------------------------------------------------------------
// Content information

void TPlaylistContentInfo::DeclareClass(TClassDecl& c)
{
    c.ID("PlaylistContentInfo").Queue(mqtNone).ChangeMessage(MSG_CONTENTINFO_CHANGE);
}

TPlaylistContentInfo::TPlaylistContentInfo(IInstanceData* iInstance)
    : TUpdateObject(iInstance),
      fProvider(Create<TUntitledPlaylistContentProvider>(iInstance).get()),
      fBaseContent(CreateContentPlaylist(iInstance)),
      fBaseVersionInfo(NewVersionInfo(iInstance))
{
    fBaseContent->SetSharedLock(ObjectMutex());
    fBaseVersionInfo->SetSharedLock(ObjectMutex());
}

TPlaylistContentInfo::~TPlaylistContentInfo() = default;

void TPlaylistContentInfo::SetMutex(Ref<IMutex> iValue)
{
    // The base class goes first, so that ObjectMutex() below already yields the new lock; in the
    // other order both parts would stay on the old one.
    TUpdateObject::SetMutex(iValue);
    fBaseContent->SetSharedLock(ObjectMutex());
    fBaseVersionInfo->SetSharedLock(ObjectMutex());
}

Ref<IPlaylistContentProvider> TPlaylistContentInfo::GetProvider() { return ReadField(fProvider); }

void TPlaylistContentInfo::SetProvider(IPlaylistContentProvider* iValue)
{
    // Refused before the update begins, so the current provider stays and no change is flagged.
    if (!iValue)
        throw Exception(QStringLiteral("A playlist's content always has a provider"));
    TUpdateScope update(*this);
    // Compares the object, not the origin: a second provider for the same file still counts as a
    // change.
    if (fProvider.get() == iValue)
        return;
    fProvider = Ref<IPlaylistContentProvider>(iValue);
    // Added to the bits already set: provider (0x10) and status flags (0x20) changed in one update
    // give 0x30.
    fChanged |= ctProvider;
}

Ref<IPlaylist> TPlaylistContentInfo::GetBaseContent() { return ReadField(fBaseContent); }
Ref<IPlaylistVersionInfo> TPlaylistContentInfo::GetBaseVersionInfo() { return ReadField(fBaseVersionInfo); }
TPlaylistContentStatusFlags TPlaylistContentInfo::GetStatusFlags() { return ReadField(fStatusFlags); }

void TPlaylistContentInfo::SetStatusFlags(const TPlaylistContentStatusFlags& iValue)
{
    WriteField(fStatusFlags, iValue, ctStatusFlags);
}
