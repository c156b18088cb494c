#pragma once
// Playlist packages (".qvpe"): one folder holding a playlist file in the own XML form and copies
// of all the local audio files its items play, so that a playlist can move to another machine
// or be archived. Inside the package every local file item holds only the name of its copy and
// no item keeps a database link or ID; reading the package puts the package's folder in front
// of those names again.
//
// Copies are named once, when the list of files to copy is made, so the file on disk and the
// name stored in the package always agree. Two different audio files of one bare name (from two
// folders, or names that differ only in letter case, which collide on systems that ignore case)
// would otherwise land on one copy and one item would play the other's audio: the file first in
// the list keeps its name, every further one gets the first free "name (2).ext", "name (3).ext"...
// Names of files already inside the package's folder are taken before any copy is named; a file
// reached through a link to that folder counts as inside it (copied, it would replace itself).
#include "playlistio/formats/playlist_formats.h"

#include <QtCore/QString>

#include <vector>

// The user chose to abort at a failed copy ("Process aborted."): the copies made so far stay,
// no package file is written.
SENDALON_EXCEPTION(EPlaylistPackageAborted, EPlaylistStorageError);

// One audio file of a package: where it comes from and the name of its copy in the package.
struct TPackageCopy {
    QString Source;
    QString Name;
};

// The copies for a set of full file names (duplicates are one file): sorted by name without
// regard to case, each with a name unique without regard to case and different from every name
// in iTaken (the bare names that are in the package's folder already).
std::vector<TPackageCopy> PlanPackageCopies(const QStringList& iSources, const QStringList& iTaken);

class TQVPEPlaylistExporter : public TBasePlaylistExporter {
    SENDALON_CLASS(TQVPEPlaylistExporter, TBasePlaylistExporter)
public:
    // "QVPEExport", "Export Playlist", extension "qvpe".
    static void DeclareClass(TClassDecl& c);
    using TBasePlaylistExporter::TBasePlaylistExporter;
    // Copies the audio files next to iFilename (asking iProgressIndicator to abort, retry or
    // ignore a failed copy), then writes a copy of the playlist with the copies' names. The
    // caller's playlist is not changed.
    void SavePlaylist(IPlaylist* iPlaylist, const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
    // The playlist is cloned in one step under its read lock; the copying runs without it.
    bool ReadsPlaylistAtOnce() override { return true; }

protected:
    ~TQVPEPlaylistExporter() override = default;
};

class TQVPEPlaylistImporter : public TXMLPlaylistImporter {
    SENDALON_CLASS(TQVPEPlaylistImporter, TXMLPlaylistImporter)
public:
    // "QPVEImport", "Export Playlist", extension "qvpe"; no exporter, no hour or block filter.
    static void DeclareClass(TClassDecl& c);
    using TXMLPlaylistImporter::TXMLPlaylistImporter;

protected:
    ~TQVPEPlaylistImporter() override = default;
    // Every local file item plays the file of its stored name's last part in the package's
    // folder (a hand-edited absolute name included).
    Ref<IPlaylist> DoLoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
};

// Both classes for iFactory; the program installs it with the core module.
void RegisterPlaylistPackageClasses(IFactory* iFactory);
