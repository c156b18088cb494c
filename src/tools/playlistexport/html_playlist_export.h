#pragma once
// Playlists written for people rather than programs: a printable HTML page with one table row
// per item ("HTML"; "ExtHTML" adds the calculated start time and one column per standard
// attribute), and a text file with one line per item laid out by the station's template in the
// variable language ("CustomText", template "Sendalon" [CustomTextExport] "Format").
//
// The page is UTF-8 and says so in its head, and every text taken from the playlist (titles,
// artists, end types, attribute names and values, times) is escaped, so no character is lost
// and no item text can break the page's markup. The text file keeps Windows-1252 while every
// line fits it, else it is UTF-8 with a byte-order mark.
#include "playlistio/storage/playlist_storage.h"

#include <QtCore/QString>

#include <span>

struct THTMLEntity {
    char16_t Code;
    const char* Name;
};

// The named character entities the page uses (those of HTML 4.01 with "apos", less a few that
// browsers render poorly), sorted by code point.
std::span<const THTMLEntity> HTMLEntities();
// iText for HTML: letters A-Z and a-z, digits and "_" as they are; in a run of blanks the first
// stays and the following alternate between "&nbsp;" and a blank; every other character with a
// named entity as that entity; the rest as it is.
QString HTMLEscape(const QString& iText);

// The two resources around the rows; "%PLAYLISTTITLE%" stands in the title and the heading.
QString PlaylistExportHeaderResource();
QString PlaylistExportFooterResource();

class TBaseHTMLPlaylistExporter : public TBasePlaylistExporter {
    SENDALON_CLASS(TBaseHTMLPlaylistExporter, TBasePlaylistExporter)
public:
    using TBasePlaylistExporter::TBasePlaylistExporter;
    void SavePlaylist(IPlaylist* iPlaylist, const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
    // The rows are made in one step under the playlist's read lock; the file is written after.
    bool ReadsPlaylistAtOnce() override { return true; }

protected:
    ~TBaseHTMLPlaylistExporter() override = default;
    bool fExtended = false;
};

class THTMLPlaylistExporter : public TBaseHTMLPlaylistExporter {
    SENDALON_CLASS(THTMLPlaylistExporter, TBaseHTMLPlaylistExporter)
public:
    // "HTML", "Printable HTML", extension "html".
    static void DeclareClass(TClassDecl& c);
    using TBaseHTMLPlaylistExporter::TBaseHTMLPlaylistExporter;

protected:
    ~THTMLPlaylistExporter() override = default;
};

class TExtHTMLPlaylistExporter : public TBaseHTMLPlaylistExporter {
    SENDALON_CLASS(TExtHTMLPlaylistExporter, TBaseHTMLPlaylistExporter)
public:
    // "ExtHTML", "Printable HTML (Extended)", extension "html".
    static void DeclareClass(TClassDecl& c);
    explicit TExtHTMLPlaylistExporter(IInstanceData* iInstance);

protected:
    ~TExtHTMLPlaylistExporter() override = default;
};

class TCustomTextPlaylistExporter : public TBasePlaylistExporter {
    SENDALON_CLASS(TCustomTextPlaylistExporter, TBasePlaylistExporter)
public:
    // "CustomText", "Custom Text File", extension "txt". An empty template gives one empty line
    // per item.
    static void DeclareClass(TClassDecl& c);
    using TBasePlaylistExporter::TBasePlaylistExporter;
    void SavePlaylist(IPlaylist* iPlaylist, const QString& iFilename, IProgressIndicator* iProgressIndicator) override;
    bool ReadsPlaylistAtOnce() override { return true; }

protected:
    ~TCustomTextPlaylistExporter() override = default;
};

// The three exporters for iFactory; the program installs it with the core module.
void RegisterPlaylistExportClasses(IFactory* iFactory);
