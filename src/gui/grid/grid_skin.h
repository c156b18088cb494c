#pragma once
// The playlist grid's skin: a built-in default text with the skin manager's "Playlist" and
// "Playlist<n>" sections merged over it. Most keys are global; the keys that describe a row
// (colours, dimensions, fonts, title layout) may carry a qualifier that restricts them to rows of
// a kind ("AlternateRowColor", "Player2FontColor", "PlayedFontColor", "MusicStreamFontColor"), and
// are resolved per row: among the entries whose qualifier matches, the one latest in the text
// wins.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"
#include "gui/paint/peakmeter.h"
#include "gui/paint/progress_bar.h"
#include "gui/skins/colour_config.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <array>
#include <functional>
#include <vector>

class IConfigValues;
class TSkinManager;

inline constexpr int kLayoutColumnCount = 27;
inline constexpr int kFontCategoryCount = 27;
inline constexpr int kNodeColorCount = 7;
inline constexpr int kNodeDimensionCount = 12;

// The built-in default text, one key=value a line.
QString DefaultGridSkinText();

// The default text with the skin manager's sections "Playlist" and "Playlist<iPlaylistIndex>"
// (and their mode companions) merged over it: an overridden line moves to the end.
Ref<IConfigValues> AssembleGridSkin(const TSkinManager* iSkinManager, int iPlaylistIndex);

enum TSkinCriterion : int {
    scAlternate,
    scNodeType,
    scPlayerIndex,
    scPlayerState,
    scItemType,
    scItemCategory,
    scFontCategory
};

// One row as the qualifiers see it.
struct TSkinSelector {
    bool Alternate = false;
    TPlaylistNodeType NodeType = ntItem;
    std::int32_t PlayerIndex = -1;
    TPlayerState PlayerState = psEmpty;
    TPlaylistItemType ItemType = pitUnknown;
    TPlaylistItemCategory ItemCategory = picOther;
    TPlaylistFontCategory FontCategory = plfcTitle;
};

// What a qualifier asks for: the criteria it names (bit per TSkinCriterion) and their values.
struct TSkinQualifier {
    unsigned Mask = 0;
    TSkinSelector Wanted;

    bool Matches(const TSkinSelector& iSelector) const;
};

enum class TQualifierParse { Accepted, Rejected, PlayerIndexOutOfRange };
// Consumes iPrefix from the left: "Alternate", a node type, "Player<n>", a player state, an item
// type, an item category, a font category, each at most once and in this order; accepted only
// when nothing is left over.
TQualifierParse ParseSkinQualifier(const QString& iPrefix, TSkinQualifier& oQualifier);

template <class T>
class TNodeSkinEntryList {
public:
    using TParser = bool (*)(const QString& iText, T& oValue);
    TNodeSkinEntryList(QString iID, TParser iParser) : fID(std::move(iID)), fParser(iParser) { }

    const QString& ID() const { return fID; }
    // Every line whose key is a qualifier followed by the ID; lines with a bad qualifier or
    // value are skipped (a player index beyond 32 bits is also logged).
    void LoadSkin(IConfigValues* iSkin);
    // The value of the last matching entry; false, oValue untouched, when none matches.
    bool GetValue(const TSkinSelector& iSelector, T& oValue, bool iIgnoreDefault) const;
    const T& DefaultValue() const { return fDefaultValue; }
    int Count() const { return int(fEntries.size()); }

private:
    struct TEntry {
        TSkinQualifier Qualifier;
        T Value;
    };
    QString fID;
    TParser fParser;
    T fDefaultValue {};
    std::vector<TEntry> fEntries;
};

struct TNodeSkinFont {
    QString Name;
    int Size = 0;
    TFontStyles Style;
    TColor Color = 0;
    int Height = 0;
};

// A row's skin, resolved and cached per row.
struct TNodeSkin {
    std::array<TColor, kNodeColorCount> Colors {};
    std::array<int, kNodeDimensionCount> Dimensions {};
    std::array<TNodeSkinFont, kFontCategoryCount> Fonts;
    TTitleDisplayMode TitleDisplayMode = tdmTitle;
};

// What a row brings besides its selector: its own colour and its item type's colour (clNone
// when unset).
struct TRowSkinQuery {
    TSkinSelector Selector;
    TColor ItemColor = clNone;
    TColor ItemTypeColor = clNone;
};

struct TLayoutColumnInfo {
    int Width = 100;
    int Padding = 4;
    TLayoutColumnAlignment Alignment = lcaCenter;
};

struct TLayoutAreaInfo {
    int MarginLeft = 0;
    int MarginRight = 0;
};

class TGridSkin {
public:
    TGridSkin();

    // Reads the whole skin; iOptions decides the Player column's default width.
    void Load(IConfigValues* iSkin, TPlaylistGUIOptions iOptions);
    // The row's skin for its selector; values no entry gives keep what ioSkin held.
    void ResolveNodeSkin(const TRowSkinQuery& iQuery, TPlaylistGUIOptions iOptions, const TSkinManager* iSkinManager,
                         TNodeSkin& ioSkin) const;

    bool Debug = false;
    std::array<QString, 16> CustomColumnMapping;
    std::array<QString, kLayoutColumnCount> HeaderCaptions;
    std::array<TLayoutColumnInfo, kLayoutColumnCount> Columns;
    std::vector<TLayoutColumn> ColumnOrder;
    std::array<bool, kLayoutColumnCount> Visible {};
    // -1: none.
    int AutoSizeColumn = lcTitle;
    std::array<TLayoutAreaInfo, 3> Areas;
    TColorConfig HeaderBackgroundColor;
    std::array<int, 5> GlobalDimensions {};
    TFontConfig HeaderFont;
    TProgressBarSkin ProgressBarSkin;
    TPeakmeterSkin PeakmeterSkin;
    TColorConfig SelectedFontColor;
    TColorConfig BackgroundColor;
    bool SolidGridLines = false;
    bool GridLines = true;
    bool VertGridLines = false;
    bool HideSelection = false;
    bool UseBlendedSelection = true;
    bool ShowHeader = false;
    int HeaderHeight = 19;
    TFontConfig OverlayFont;
    TColorConfig OverlayBackgroundColor;
    bool OverlayBackgroundColorSet = false;
    int OverlayOutlineWidth = 2;
    TColorConfig OverlayOutlineColor;
    QString OverlayPosition;
    int OverlayPaddingX = 0;
    int OverlayPaddingY = 0;
    QString TitleSeparator;
    QString ContentSeparator;
    QString ContentSectionSeparator;

    std::array<TNodeSkinEntryList<TColorConfig>, kNodeColorCount> ColorLists;
    std::array<TNodeSkinEntryList<std::int32_t>, kNodeDimensionCount> DimensionLists;
    TNodeSkinEntryList<QString> FontNames;
    TNodeSkinEntryList<std::int32_t> FontSizes;
    TNodeSkinEntryList<TColorConfig> FontColors;
    TNodeSkinEntryList<TFontStyles> FontStyles;
    TNodeSkinEntryList<TTitleDisplayMode> TitleDisplayModes;
    // Gap rows have their own height key ("UnderrunRowHeight"), which the RowHeight list reads as
    // a qualified entry; nothing more is needed here.

private:
    int FontHeight(const QString& iName, int iSize, TFontStyles iStyle) const;
    mutable QHash<QString, int> fFontHeights;
};
