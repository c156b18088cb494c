/*
 * Loads a playlist grid's display settings from the configuration and wires the grid's callbacks
 * to the configuration and the playback control. ConnectGridToPlaylist reads and applies the
 * settings first, then installs the handlers: option changes go back through
 * WriteGridOptionChoices, while keys and link clicks act on the control. Options are looked up in
 * two parts of the configuration, with the operator's choice placed over the station's value;
 * formats and colours come from the station's part alone.
 */
#include "gui/grid/grid_config.h"

#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "gui/skins/gui_log.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/control/playback_control.h"

#include <QtCore/QPointer>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kGui = u"gui"_s;
const QString kPreferences = u"preferences"_s;
const QString kProgressBarPrefix = u"ProgressBar"_s;

QString PlaylistSection(int iIndex) { return u"Playlist%1"_s.arg(iIndex); }

// The operator's choice kept in "preferences" when there is one, else the station's setting.
bool ReadOption(IConfiguration* iConfig, const QString& iSection, const QString& iKey, bool iDefault)
{
    const bool station = iConfig->ReadOnOff(kGui, iSection, iKey, iDefault);
    // Read as text rather than as on/off, so that "no choice" can be told from "off". With the
    // station at on, a stored " Off " gives false, while a missing entry or another word such as
    // "yes" leaves the station's on.
    const QString chosen = iConfig->ReadStringSafe(kPreferences, iSection, iKey, QString()).trimmed().toLower();
    if (chosen == u"on"_s || chosen == u"true"_s)
        return true;
    if (chosen == u"off"_s || chosen == u"false"_s)
        return false;
    return station;
}

// Each option's default is its membership in the set passed in, so the initialisers in TGridConfig
// decide what an unconfigured option does. Values are taken as running from 0 without gaps. The
// prefix keeps the two option sets apart, since both use the same section.
template <class T, class TSet>
void ReadOptionSet(IConfiguration* iConfig, const QString& iSection, const QString& iPrefix, TSet& ioSet)
{
    for (int v = 0; v < EnumValueCount<T>; ++v) {
        const T value = T(v);
        const QString key = iPrefix + TEnum<T>::ToKey(value);
        ioSet.Set(value, ReadOption(iConfig, iSection, key, ioSet.Contains(value)));
    }
}

// Options that are off are written too: left out, an option the operator switched off would come
// back at the next start if the station has it on. As every option is written, a single change
// fixes all of them for this playlist, and later station changes to them no longer show.
template <class T, class TSet>
void WriteOptionSet(IConfiguration* iConfig, const QString& iSection, const QString& iPrefix, const TSet& iSet)
{
    for (int v = 0; v < EnumValueCount<T>; ++v) {
        const T value = T(v);
        iConfig->WriteOnOff(kPreferences, iSection, iPrefix + TEnum<T>::ToKey(value), iSet.Contains(value));
    }
}

}  // namespace

TGridConfig ReadGridConfig(IConfiguration* iConfig, int iPlaylistIndex)
{
    TGridConfig config;
    // Set before the null check, so that the defaults returned without a configuration also carry
    // no item colours.
    config.ItemTypeColors = NoItemTypeColors();
    if (!iConfig)
        return config;
    const QString section = PlaylistSection(iPlaylistIndex);
    ReadOptionSet<TPlaylistGUIOption>(iConfig, section, QString(), config.Options);
    ReadOptionSet<TProgressBarOption>(iConfig, section, kProgressBarPrefix, config.ProgressBar);

    TGridFormats& formats = config.Formats;
    formats.Duration = iConfig->ReadStringSafe(kGui, section, u"TimeFormatDuration"_s, u"nn:ss"_s);
    formats.Ramp = iConfig->ReadStringSafe(kGui, section, u"TimeFormatRamp"_s, u"ss"_s);
    // Falls back to the ramp format just read, so Ramp must be read first: with TimeFormatRamp at
    // "s" and no overlay entry, the overlay uses "s" as well. The end-of-file warning below
    // depends on Duration in the same way.
    formats.RampOverlay = iConfig->ReadStringSafe(kGui, section, u"TimeFormatRampOverlay"_s, formats.Ramp);
    formats.EOFWarningOverlay
        = iConfig->ReadStringSafe(kGui, section, u"TimeFormatEOFWarningOverlay"_s, formats.Duration);
    // The clock format and the ramp separator come from "General", so all playlists share them.
    formats.Clock = iConfig->ReadStringSafe(kGui, u"General"_s, u"ClockFormat"_s, u"tt"_s);
    formats.RampSeparator = iConfig->ReadString(kGui, u"General"_s, u"RampSeparator"_s, u"/"_s);
    formats.AutoComment = iConfig->ReadString(kGui, section, u"AutoCommentFormat"_s, QString());

    // The smaller of the two counts keeps the loop inside both the enum and the colour array.
    const int types = std::min<int>(EnumValueCount<TPlaylistItemType>, int(config.ItemTypeColors.size()));
    for (int t = 0; t < types; ++t)
        config.ItemTypeColors[std::size_t(t)] = iConfig->ReadColor(
            kGui, u"ItemTypeColors"_s, TEnum<TPlaylistItemType>::ToKey(TPlaylistItemType(t)), clNone);
    return config;
}

void WriteGridOptionChoices(IConfiguration* iConfig, int iPlaylistIndex, TPlaylistGUIOptions iOptions,
                            TProgressBarOptions iProgressBar)
{
    if (!iConfig)
        return;
    const QString section = PlaylistSection(iPlaylistIndex);
    WriteOptionSet<TPlaylistGUIOption>(iConfig, section, QString(), iOptions);
    WriteOptionSet<TProgressBarOption>(iConfig, section, kProgressBarPrefix, iProgressBar);
    iConfig->Flush();
}

// Both the instance and the control may be null. Without an instance the grid gets the defaults
// and option changes are not stored; without a control it is set up as playlist 0 and gets no key
// or link handler.
void ConnectGridToPlaylist(TPlaybackGrid* iGrid, IInstanceData* iInstance, IPlaybackControl* iControl)
{
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    const int index = iControl ? iControl->GetIndex() : 0;
    // A store that cannot be read costs the grid its settings, never the playlist window.
    GuiGuarded("Playlist grid configuration", [&] {
        const TGridConfig read = ReadGridConfig(config, index);
        TGridFormats formats = read.Formats;
        // ReadGridConfig does not fill RTLText, so the grid's present value is carried over before
        // the formats are replaced.
        formats.RTLText = iGrid->Formats().RTLText;
        iGrid->SetFormats(formats);
        iGrid->SetItemTypeColors(read.ItemTypeColors);
        iGrid->SetProgressBarOptions(read.ProgressBar);
        iGrid->SetOptions(read.Options, true);
    });
    QPointer<TPlaybackGrid> grid(iGrid);
    // Installed after the settings are applied, so applying them cannot reach this handler and
    // store station values as operator choices. The configuration is captured as a plain pointer
    // and must stay valid for as long as the grid can report changes.
    iGrid->OnOptionsChange = [grid, config, index] {
        if (grid)
            GuiGuarded("Playlist grid options", [&] {
                WriteGridOptionChoices(config, index, grid->Options(), grid->ProgressBarOptions());
            });
    };
    if (!iControl)
        return;
    iGrid->OnAutomationKey = [iControl](TGridAutomationKey iKey) {
        GuiGuarded("Playlist grid automation key", [&] {
            switch (iKey) {
            case gakNext: iControl->AutomationNext(); break;
            case gakStop: iControl->AutomationStop(); break;
            case gakBreak: iControl->AutomationBreak(); break;
            }
        });
    };
    iGrid->OnLinkClick = [grid, iControl](int iRow) {
        if (!grid)
            return;
        const TGridRow* row = grid->RowData(iRow);
        if (!row || grid->IsUnderrunRow(iRow))
            return;
        const std::int64_t id = row->ItemID;
        const int at = row->PlaylistIndex;
        GuiGuarded("Playlist grid link", [&] {
            // The row is a snapshot: the item is looked up again and must still be the row's.
            Ref<IPlaylistItem> item;
            {
                // Count and lookup happen inside one read scope, and it closes before the item is
                // changed. The Ref keeps the item alive after that.
                TReadScope read(*iControl);
                if (at >= 0 && at < iControl->GetCount())
                    item = iControl->GetItem(at);
                // Another item now sits at the row's index, so the list is searched by ID. If the
                // row showed ID 42 at index 7 and an item was inserted above it, index 7 holds a
                // different ID and the search finds 42 at index 8.
                if (item && std::int64_t(item->GetObjectID()) != id) {
                    item = nullptr;
                    for (int i = 0; i < iControl->GetCount() && !item; ++i)
                        if (const Ref<IPlaylistItem> candidate = iControl->GetItem(i);
                            candidate && std::int64_t(candidate->GetObjectID()) == id)
                            item = candidate;
                }
            }
            if (!item)
                return;
            // The whole set is read, one flag flipped and the set written back, so the item's
            // other options keep their values.
            TPlaylistItemOptions options = item->GetOptions();
            options.Set(pioLinked, !options.Contains(pioLinked));
            item->SetOptions(options);
        });
    };
}
