// The playback control's content: where it came from, the copy of it as last loaded or saved,
// and the operations that replace or store it.
//
// Files are read and written without the control's lock: a load reads into a list of its own
// and takes it over in one update; a save takes a snapshot under the lock, writes it without
// the lock and then records the new base in one update. The base is the snapshot that was
// written, so an edit made while the file was being written still counts as a change.
//
// Whether the content changed is decided on its hash with each item as it was given
// (pidFilledIn): the durations the items learn from their audio as the players open them
// arrive when they do, one by one, and are no edit; a duration anyone sets is.
#include "playout/control/playback_control.h"

#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "db/types/playlist_version_info.h"
#include "playlist/item/filled_in_fields.h"
#include "playlistio/storage/playlist_files.h"
#include "playlistio/storage/playlist_storage.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace {

Ref<IPlaylist> CloneOf(IPlaylist* iList) { return QueryRef<IPlaylist>(iList->CloneList()); }

const TPlaylistContentStatusFlags kUnmodified {};
const TPlaylistContentStatusFlags kModified {pcsfModifiedLocally};

}  // namespace

Ref<IPlaylistContentInfo> TPlaybackControl::GetContentInfo() { return fContentInfo; }

QString TPlaybackControl::GetCurrentPlaylistFilename()
{
    auto file = QueryRef<IFilePlaylistContentProvider>(fContentInfo->GetProvider());
    return file ? file->GetFilename() : QString();
}

QString TPlaybackControl::GetDefaultPlaylistFilename()
{
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    if (!instance)
        throw Exception(QStringLiteral("No configuration folder"));
    return QDir(instance->GetConfigFolder()).filePath(QStringLiteral("default%1.qvp").arg(fIndex));
}

Ref<IPlaylist> TPlaybackControl::ContentSnapshot()
{
    Ref<IPlaylist> snapshot = CreateContentPlaylist(Instance());
    TReadScope read(*this);
    snapshot->Assign(this);
    return snapshot;
}

void TPlaybackControl::TakeOverContent(IPlaylist* iData, IPlaylistContentProvider* iProvider)
{
    // Two copies made before the lock is taken: one becomes the control's items, the other the
    // base, so an edit of the playlist never reaches the base.
    Ref<IPlaylist> content = iData ? CloneOf(iData) : CreateContentPlaylist(Instance());
    Ref<IPlaylist> base = iData ? CloneOf(iData) : CreateContentPlaylist(Instance());
    Ref<IPlaylistVersionInfo> version(Create<TPlaylistVersionInfo>(Instance()).get());
    TUpdateScope update(*this);
    Assign(content.get());
    TUpdateScope info(*fContentInfo);
    fContentInfo->SetProvider(iProvider);
    fContentInfo->GetBaseContent()->Assign(base.get());
    fContentInfo->GetBaseVersionInfo()->Assign(version.get());
    fContentInfo->SetStatusFlags(kUnmodified);
    // What the update cycle makes of the new list (a clean-up of its played items, say) is part
    // of what was loaded, not an edit: the base hash is taken when the cycle is done.
    fContentRebase = true;
}

void TPlaybackControl::ContentNew()
{
    Ref<IPlaylistVersionInfo> version(Create<TPlaylistVersionInfo>(Instance()).get());
    Ref<IPlaylistContentProvider> untitled(Create<TUntitledPlaylistContentProvider>(Instance()).get());
    TUpdateScope update(*this);
    Clear();
    TUpdateScope info(*fContentInfo);
    fContentInfo->SetProvider(untitled.get());
    fContentInfo->GetBaseContent()->Clear();
    fContentInfo->GetBaseVersionInfo()->Assign(version.get());
    fContentInfo->SetStatusFlags(kUnmodified);
    fContentRebase = true;
}

void TPlaybackControl::ContentLoadDefault()
{
    const QString filename = GetDefaultPlaylistFilename();
    Ref<IPlaylist> loaded = CreateContentPlaylist(Instance());
    if (QFileInfo::exists(filename))
        LoadPlaylistFromFile(loaded.get(), filename);
    Ref<IPlaylistContentProvider> untitled(Create<TUntitledPlaylistContentProvider>(Instance()).get());
    TakeOverContent(loaded.get(), untitled.get());
}

void TPlaybackControl::ContentLoadFile(const QString& iFilename, IPlaylistImporter* iImporter)
{
    Ref<IPlaylist> loaded = CreateContentPlaylist(Instance());
    LoadPlaylistFromFile(loaded.get(), iFilename);
    ContentLoadFileData(iFilename, iImporter, loaded.get());
}

void TPlaybackControl::ContentLoadFileData(const QString& iFilename, IPlaylistImporter* iImporter, IPlaylist* iData)
{
    Ref<IPlaylistExporter> exporter;
    if (auto importer = QueryRef<IPlaylistFileImporter>(iImporter))
        exporter = importer->CreateExporter();
    Ref<IPlaylistContentProvider> provider(
        Create<TFilePlaylistContentProvider>(Instance(), exporter.get(), iFilename).get());
    TakeOverContent(iData, provider.get());
}

void TPlaybackControl::ContentSave()
{
    Ref<IPlaylist> snapshot;
    Ref<IPlaylistVersionInfo> version;
    Ref<IPlaylistContentProvider> provider;
    Ref<IPlaylist> base;
    {
        TReadScope read(*this);
        snapshot = ContentSnapshot();
        provider = fContentInfo->GetProvider();
        version = QueryRef<IPlaylistVersionInfo>(fContentInfo->GetBaseVersionInfo()->Clone());
        base = CloneOf(fContentInfo->GetBaseContent().get());
    }
    // A failure here reaches the caller and leaves everything as it was.
    provider->SaveContent(snapshot.get(), base.get(), version);
    const QString hash = snapshot->GetHash(pidFilledIn);
    Ref<IPlaylist> newBase = CloneOf(snapshot.get());
    TUpdateScope update(*this);
    TUpdateScope info(*fContentInfo);
    fContentInfo->GetBaseContent()->Assign(newBase.get());
    if (version)
        fContentInfo->GetBaseVersionInfo()->Assign(version.get());
    fBaseContentHash = hash;
    fContentInfo->SetStatusFlags(GetHash(pidFilledIn) == hash ? kUnmodified : kModified);
}

void TPlaybackControl::ContentSaveAsFile(const QString& iFilename, IPlaylistExporter* iExporter,
                                         IProgressIndicator* iProgressIndicator)
{
    Ref<IPlaylistExporter> exporter(iExporter);
    if (!exporter) {
        exporter = FindPlaylistExporterForFile(Instance(), iFilename);
        if (!exporter)
            throw Exception(FormatPercentS(TranslateText("No exporter found for %s"), {QFileInfo(iFilename).suffix()}));
    }
    Ref<IPlaylist> snapshot = ContentSnapshot();
    exporter->SavePlaylist(snapshot.get(), iFilename, iProgressIndicator);
    const QString hash = snapshot->GetHash(pidFilledIn);
    Ref<IPlaylist> newBase = CloneOf(snapshot.get());
    Ref<IPlaylistVersionInfo> version(Create<TPlaylistVersionInfo>(Instance()).get());
    Ref<IPlaylistContentProvider> provider(
        Create<TFilePlaylistContentProvider>(Instance(), exporter.get(), iFilename).get());
    TUpdateScope update(*this);
    TUpdateScope info(*fContentInfo);
    fContentInfo->SetProvider(provider.get());
    fContentInfo->GetBaseContent()->Assign(newBase.get());
    fContentInfo->GetBaseVersionInfo()->Assign(version.get());
    fBaseContentHash = hash;
    fContentInfo->SetStatusFlags(GetHash(pidFilledIn) == hash ? kUnmodified : kModified);
}

void TPlaybackControl::ContentSaveDefault()
{
    Ref<IPlaylist> snapshot = ContentSnapshot();
    SavePlaylistToFile(snapshot.get(), GetDefaultPlaylistFilename());
}

void TPlaybackControl::DoNotifyChange()
{
    if (fContentInfo && !IsDeleting() && !fStopping) {
        try {
            if (fContentRebase) {
                fContentRebase = false;
                fBaseContentHash = GetHash(pidFilledIn);
            } else if (fChanged != 0 && !fContentInfo->GetStatusFlags().Contains(pcsfModifiedLocally)
                       && GetHash(pidFilledIn) != fBaseContentHash) {
                fContentInfo->SetStatusFlags(kModified);
            }
        } catch (...) {
            Log(lcError, QStringLiteral("Playlist %1: %2").arg(fIndex + 1).arg(CurrentExceptionText()));
        }
    }
    TPlaylist::DoNotifyChange();
}
