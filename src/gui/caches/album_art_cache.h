#pragma once
// The cover picture of an audio file for every part that shows or sends one: a picture file
// beside the audio file first, then the local cache of pictures once read from tags, then the
// tags themselves (through the metadata handler), remembered in the cache. No lock of its own:
// each call has its own connection, so the grid's album-art thread and others may call at once.
#include "classes/model/instance_object.h"
#include "gui/caches/cache_database.h"
#include "gui/grid/album_art_work.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>

class TAlbumArtService : public TInstanceObject {
    SENDALON_CLASS(TAlbumArtService, TInstanceObject)
public:
    // Prunes entries not read for 30 days; a failure is logged and the service works all the same.
    TAlbumArtService(IInstanceData* iInstance, const QString& iFilename);

    // "AlbumArt.db" in the instance's root folder.
    static QString DefaultFilename(const QString& iRootFolder);

    // True when a picture was found (oData may then be empty: a tag picture of no bytes); false
    // leaves both outputs empty. Only local files qualify; never throws.
    bool ExtractArtwork(const QString& iFilename, QString& oMimeType, QByteArray& oData);

    QString GetFilename() const { return fDatabase.Filename(); }
    // The tag reader (the metadata handler's by default), for tests that count tag reads.
    using TTagReader = std::function<bool(const QString& iFilename, QString& oMimeType, QByteArray& oData)>;
    void SetTagReader(TTagReader iReader) { fTagReader = std::move(iReader); }

protected:
    ~TAlbumArtService() override = default;

private:
    void Warn(const QString& iMessage);

    TCacheDatabase fDatabase;
    TTagReader fTagReader;
};

// The album art of the grid (TPlaybackGrid::SetAlbumArtExtractor) through iService, which
// outlives the grids.
TAlbumArtExtractor ServiceAlbumArtExtractor(TAlbumArtService* iService);
