#pragma once
// The playlist file formats of this area: the system's own XML playlist (".qvp"), its JSON form
// (".qvpj", ".json"), the playlist inside a saved desktop (".qvd", ".qvt"), the package of hour
// and block playlists (".qvpx", read only), and M3U/M3U8 in the system's dialect (m3u_format.h).
//
// An own-format file whose item element cannot be read (an unknown class, a broken item) loads
// with an error item in that element's place, carrying the failure and the element's text, and
// the failure goes to the system log; only a file that is no XML (or no JSON) at all fails the
// load. Every write goes through a temporary file renamed over the old one.
#include "classes/xml/sxml.h"  // the importer holds its document
#include "playlistio/storage/playlist_storage.h"

class IFactory;
class ISXMLNode;

class TQVPPlaylistExporter : public TBasePlaylistExporter {
    SENDALON_CLASS(TQVPPlaylistExporter, TBasePlaylistExporter)
public:
    // "QVP", "Playlist", extension "qvp".
    static void DeclareClass(TClassDecl& c);
    using TBasePlaylistExporter::TBasePlaylistExporter;
    void SavePlaylist(IPlaylist* iPlaylist, const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
    bool ReadsPlaylistAtOnce() override { return true; }

protected:
    ~TQVPPlaylistExporter() override = default;
};

class TQVPJPlaylistExporter : public TBasePlaylistExporter {
    SENDALON_CLASS(TQVPJPlaylistExporter, TBasePlaylistExporter)
public:
    // "QVPJ", "Playlist (JSON)", extensions "qvpj", "json".
    static void DeclareClass(TClassDecl& c);
    using TBasePlaylistExporter::TBasePlaylistExporter;
    void SavePlaylist(IPlaylist* iPlaylist, const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
    bool ReadsPlaylistAtOnce() override { return true; }

protected:
    ~TQVPJPlaylistExporter() override = default;
};

// Shared by the XML importers: a playlist element read with error items in place of the item
// elements that cannot be read.
class TXMLPlaylistImporter : public TBasePlaylistImporter {
    SENDALON_CLASS(TXMLPlaylistImporter, TBasePlaylistImporter)
public:
    using TBasePlaylistImporter::TBasePlaylistImporter;

protected:
    ~TXMLPlaylistImporter() override = default;
    // iMarkup: the name of child elements that belong to the file's own markup, not entries.
    Ref<IPlaylist> LoadPlaylistElement(ISXMLNode* iNode, const QString& iMarkup = QString());
    // The same read into iPlaylist in one change; iPlaylist stays as it was on failure.
    void LoadPlaylistElementInto(IPlaylist* iPlaylist, ISXMLNode* iNode, const QString& iMarkup = QString());
    Ref<ISXMLDocument> LoadDocument(const QString& iFilename);

private:
    // A copy of the playlist element without iMarkup children, in which every entry that cannot
    // be read is an error item (its comment: the file, the entry's number and its text); each
    // failure is a warning and goes to the system log.
    Ref<ISXMLNode> CopyPlaylistElement(ISXMLNode* iNode, const QString& iMarkup);
};

class TQVPPlaylistImporter : public TXMLPlaylistImporter {
    SENDALON_CLASS(TQVPPlaylistImporter, TXMLPlaylistImporter)
public:
    // "QVP", "Playlist", extension "qvp", exporter "QVP".
    static void DeclareClass(TClassDecl& c);
    using TXMLPlaylistImporter::TXMLPlaylistImporter;

protected:
    ~TQVPPlaylistImporter() override = default;
    Ref<IPlaylist> DoLoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
    void DoLoadPlaylistInto(IPlaylist* iPlaylist, const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
};

class TQVPJPlaylistImporter : public TBasePlaylistImporter {
    SENDALON_CLASS(TQVPJPlaylistImporter, TBasePlaylistImporter)
public:
    // "QVPJ", "Playlist (JSON)", extensions "qvpj", "json", exporter "QVP".
    static void DeclareClass(TClassDecl& c);
    using TBasePlaylistImporter::TBasePlaylistImporter;

protected:
    ~TQVPJPlaylistImporter() override = default;
    Ref<IPlaylist> DoLoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
};

class TQVDPlaylistImporter : public TXMLPlaylistImporter {
    SENDALON_CLASS(TQVDPlaylistImporter, TXMLPlaylistImporter)
public:
    // "QVD", "Desktop", extensions "qvd", "qvt". The playlist is the first element at
    // "/Sendalon/PlaybackControl/Playlist"; "Cannot find playlist in desktop file." without one.
    static void DeclareClass(TClassDecl& c);
    using TXMLPlaylistImporter::TXMLPlaylistImporter;

protected:
    ~TQVDPlaylistImporter() override = default;
    Ref<IPlaylist> DoLoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
};

// A package "Playlists" of "Playlist" elements, each with its hour in the attribute "Hour" and
// its block in a child element "Block". Parsed once per load call.
class TQVPXPlaylistImporter : public TXMLPlaylistImporter {
    SENDALON_CLASS(TQVPXPlaylistImporter, TXMLPlaylistImporter)
public:
    // "QVPX", "Playlist Package", extension "qvpx"; filters hours and blocks itself.
    static void DeclareClass(TClassDecl& c);
    using TXMLPlaylistImporter::TXMLPlaylistImporter;

protected:
    ~TQVPXPlaylistImporter() override = default;
    void BeginFile(const QString& iFilename) override;
    Ref<IPlaylist> DoLoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
    Ref<IPlaylist> DoLoadPlaylistPart(const QString& iFilename, int iHour, int iBlock,
                                      IProgressIndicator* iProgressIndicator) override;

private:
    Ref<ISXMLDocument> fDocument;
};

// ---- M3U

class TBaseM3UPlaylistExporter : public TBasePlaylistExporter {
    SENDALON_CLASS(TBaseM3UPlaylistExporter, TBasePlaylistExporter)
public:
    using TBasePlaylistExporter::TBasePlaylistExporter;
    void SavePlaylist(IPlaylist* iPlaylist, const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
    bool ReadsPlaylistAtOnce() override { return true; }

protected:
    ~TBaseM3UPlaylistExporter() override = default;
    bool fUtf8 = false;
    bool fExtM3U = false;
};

class TM3UPlaylistExporter : public TBaseM3UPlaylistExporter {
    SENDALON_CLASS(TM3UPlaylistExporter, TBaseM3UPlaylistExporter)
public:
    // "M3U", "M3U Playlist", extension "m3u".
    static void DeclareClass(TClassDecl& c);
    using TBaseM3UPlaylistExporter::TBaseM3UPlaylistExporter;

protected:
    ~TM3UPlaylistExporter() override = default;
};

class TExtM3UPlaylistExporter : public TBaseM3UPlaylistExporter {
    SENDALON_CLASS(TExtM3UPlaylistExporter, TBaseM3UPlaylistExporter)
public:
    // "ExtM3U", "Extended M3U Playlist", extension "m3u".
    static void DeclareClass(TClassDecl& c);
    explicit TExtM3UPlaylistExporter(IInstanceData* iInstance);

protected:
    ~TExtM3UPlaylistExporter() override = default;
};

class TM3U8PlaylistExporter : public TBaseM3UPlaylistExporter {
    SENDALON_CLASS(TM3U8PlaylistExporter, TBaseM3UPlaylistExporter)
public:
    // "M38U", "M3U8 Playlist", extension "m3u8"; UTF-8.
    static void DeclareClass(TClassDecl& c);
    explicit TM3U8PlaylistExporter(IInstanceData* iInstance);

protected:
    ~TM3U8PlaylistExporter() override = default;
};

class TBaseM3UPlaylistImporter : public TBasePlaylistImporter {
    SENDALON_CLASS(TBaseM3UPlaylistImporter, TBasePlaylistImporter)
public:
    using TBasePlaylistImporter::TBasePlaylistImporter;

protected:
    ~TBaseM3UPlaylistImporter() override = default;
    // "Error loading <file>" when the file cannot be read.
    Ref<IPlaylist> DoLoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
    bool fURLEncoded = false;
};

class TM3UPlaylistImporter : public TBaseM3UPlaylistImporter {
    SENDALON_CLASS(TM3UPlaylistImporter, TBaseM3UPlaylistImporter)
public:
    // "M3U", "M3U Playlist", extension "m3u", exporter "M3U".
    static void DeclareClass(TClassDecl& c);
    using TBaseM3UPlaylistImporter::TBaseM3UPlaylistImporter;

protected:
    ~TM3UPlaylistImporter() override = default;
};

class TUrlEncodedM3UPlaylistImporter : public TBaseM3UPlaylistImporter {
    SENDALON_CLASS(TUrlEncodedM3UPlaylistImporter, TBaseM3UPlaylistImporter)
public:
    // "M3UUrlEncoded", "M3U Playlist (URL-encoded/VLC3)", extension "m3u", exporter "M3U".
    static void DeclareClass(TClassDecl& c);
    explicit TUrlEncodedM3UPlaylistImporter(IInstanceData* iInstance);

protected:
    ~TUrlEncodedM3UPlaylistImporter() override = default;
};

class TM3U8PlaylistImporter : public TBaseM3UPlaylistImporter {
    SENDALON_CLASS(TM3U8PlaylistImporter, TBaseM3UPlaylistImporter)
public:
    // "M3U8", "M3U8 Playlist", extensions "m3u8", "m3u". Its exporter is the M3U8 one ("M38U"),
    // so a UTF-8 playlist saved back stays UTF-8.
    static void DeclareClass(TClassDecl& c);
    using TBaseM3UPlaylistImporter::TBaseM3UPlaylistImporter;

protected:
    ~TM3U8PlaylistImporter() override = default;
};

// The importers and exporters above for iFactory, and the loader of embedded playlist files for
// the file item area. The program installs it with the core module (AddCoreClassProvider).
void RegisterPlaylistFileClasses(IFactory* iFactory);
