/*
 * Turns skin text into the settings and per-row styles the playlist grid paints with.
 * AssembleGridSkin merges the skin manager's sections over the built-in text, TGridSkin::Load
 * reads the result into plain global fields and into lists of qualified entries, and
 * ResolveNodeSkin then picks a row's colours, sizes, fonts and title layout from those lists. Each
 * list keeps its entries in text order and lets the last match win, so the order of lines carries
 * meaning from the first merge to the final lookup. Load has to run before rows are resolved,
 * since the lists start empty, and it also drops the font heights cached by earlier lookups.
 */
#include "gui/grid/grid_skin.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QFont>
#include <QtGui/QFontMetrics>

using namespace Qt::Literals::StringLiterals;

namespace {

// Order matters for keys that share an ending. FontSize=14 stands before ContentFontSize=10
// because the general line also matches content text, and would win there if it came later. New
// qualified defaults belong after their general line.
const char* const kDefaultSkin
    = "ExpandColumnWidth=32\nEditColumnWidth=32\nPeakmeterColumnWidth=20\nTimingColumnWidth=24\n"
      "TimeColumnWidth=80\nIconColumnWidth=48\nDurationColumnWidth=100\nRampColumnWidth=64\n"
      "EndTypeColumnWidth=48\nLinkColumnWidth=48\n\n"
      "AutoSizeColumn=Title\nTitleDisplayMode=JoinTitleArtist\nTimeColumnAlignment=Left\n"
      "TitleColumnAlignment=Left\nDurationColumnAlignment=Right\nRampColumnAlignment=Right\n\n"
      "RowHeight=32\nRibbonWidth=8\nRibbonPadding=4\nIconSize=32\nTimingIconSize=24\nExpandIconSize=24\n"
      "EditIconSize=24\nLinkIconSize=24\nPlayerNameHeight=32\nAutoMixIconSize=30\nUnderrunRowHeight=64\n"
      "RowPadding=8\nMarginLeft=2\nMarginRight=2\nProgressBarPadding=4\nProgressBarHeight=12\n\n"
      "ContentPadding=2\nContentMarginLeft=-1\nCommentPadding=8\nCommentMarginLeft=-1\nEditorHeight=120\n"
      "EditorPadding=8\nEditorMarginLeft=-1\n\n"
      "FontName=Arial\nFontSize=14\nFontColor=sfWindowTextNormal\nFontStyle=\nContentFontSize=10\n"
      "CommentFontSize=12\nTimeFontSize=12\nPlayerNameFontStyle=B\nTimeFontStyle=B\nTitleFontStyle=B\n"
      "ContentFontStyle=B\n\n"
      "RowColor=Window\nElapsedColor=DarkRed\nRemainingColor=Red\nRibbonColor=#f0f0f0\n"
      "PlayerBorderColor=#000000\nEditorBackgroundColor=#ffffff\nPlayedFontColor=#808080\n"
      "SkippedFontColor=#808080\n\n"
      "ShowHeader=on\nHeaderHeight=28\nHeaderFontSize=10\nHeaderFontStyle=B\n"
      "HeaderBackgroundColor=scButtonNormal\nHeaderFontColor=sfButtonTextNormal\nTimingHeaderCaption=\n"
      "PeakmeterHeaderCaption=\nExpandHeaderCaption=\nIconHeaderCaption=\n\n"
      "DebugColor=#ff0000\nDebugFontColor=#ff0000\nDebugFontSize=6\n";

bool ParseString(const QString& iText, QString& oValue)
{
    oValue = iText;
    return true;
}

// A false result makes LoadSkin drop the line, so an earlier entry stays in force. The whole text
// must be a decimal number: "32" is taken, "32px" is not, and oValue is then left alone.
bool ParseInteger(const QString& iText, std::int32_t& oValue)
{
    bool ok = false;
    const int value = iText.toInt(&ok, 10);
    if (ok)
        oValue = value;
    return ok;
}

bool ParseColour(const QString& iText, TColorConfig& oValue) { return oValue.FromString(iText); }

// Reports success for whatever text it gets, so a FontStyle line makes an entry even when its
// value is empty, and that entry can override an earlier style.
bool ParseStyles(const QString& iText, TFontStyles& oValue)
{
    oValue = StrToFontStyleDef(iText, TFontStyles());
    return true;
}

bool ParseTitleMode(const QString& iText, TTitleDisplayMode& oValue)
{
    return TEnum<TTitleDisplayMode>::TryFromKey(iText, oValue, true);
}

// The first key of E, in declaration order, that ioRest starts with (case-sensitive); consumed.
template <class E>
bool ConsumeKey(QString& ioRest, E& oValue)
{
    for (int i = 0; i < EnumValueCount<E>; ++i) {
        const QString key = TEnum<E>::ToKey(E(i));
        // An empty string is a prefix of any text, so without the isEmpty test a value with no key
        // would count as found while consuming nothing. Since the first hit ends the search, a
        // short key declared before a longer one that begins the same way hides the longer one.
        if (!key.isEmpty() && ioRest.startsWith(key)) {
            ioRest.remove(0, key.size());
            oValue = E(i);
            return true;
        }
    }
    return false;
}

// Relies on the eight attribute and eight dynamic columns being declared next to each other in the
// enum. Load uses the same layout when it turns a column into an index of CustomColumnMapping by
// subtracting lcAttribute1.
bool IsCustomColumn(int iColumn) { return iColumn >= lcAttribute1 && iColumn <= lcDynamic8; }

}  // namespace

QString DefaultGridSkinText() { return QString::fromUtf8(kDefaultSkin); }

Ref<IConfigValues> AssembleGridSkin(const TSkinManager* iSkinManager, int iPlaylistIndex)
{
    Ref<TConfigStringList> skin = MakeRef<TConfigStringList>();
    for (const QString& line : DefaultGridSkinText().split(u'\n', Qt::SkipEmptyParts)) {
        // Only the first equals sign splits the line, so a value may itself contain one.
        const int eq = line.indexOf(u'=');
        skin->AddValueOrEmpty(line.left(eq), line.mid(eq + 1));
    }
    // Without a skin manager the result is just the built-in text.
    if (iSkinManager) {
        const Ref<IConfigValues> overrides
            = iSkinManager->GetSectionValuesEx({u"Playlist"_s, u"Playlist%1"_s.arg(iPlaylistIndex)});
        for (int i = 0; i < overrides->GetCount(); ++i) {
            const QString name = overrides->GetName(i);
            const int existing = skin->IndexOfName(name);
            // The old line is removed and the new one appended, rather than changed in place, so
            // an override outranks the defaults. An override FontSize=20 therefore ends up behind
            // the default ContentFontSize=10 and also decides the size of content text.
            if (existing >= 0)
                skin->Delete(existing);
            skin->AddValueOrEmpty(name, overrides->GetValueFromIndex(i));
        }
    }
    return skin;
}

// Criteria outside the mask are ignored, so an empty mask matches any row, and the named ones must
// all hold. Alternate can only be demanded, not excluded: there is no qualifier for rows that are
// not alternate.
bool TSkinQualifier::Matches(const TSkinSelector& iSelector) const
{
    if ((Mask & (1u << scAlternate)) && !iSelector.Alternate)
        return false;
    if ((Mask & (1u << scNodeType)) && iSelector.NodeType != Wanted.NodeType)
        return false;
    if ((Mask & (1u << scPlayerIndex)) && iSelector.PlayerIndex != Wanted.PlayerIndex)
        return false;
    if ((Mask & (1u << scPlayerState)) && iSelector.PlayerState != Wanted.PlayerState)
        return false;
    if ((Mask & (1u << scItemType)) && iSelector.ItemType != Wanted.ItemType)
        return false;
    if ((Mask & (1u << scItemCategory)) && iSelector.ItemCategory != Wanted.ItemCategory)
        return false;
    if ((Mask & (1u << scFontCategory)) && iSelector.FontCategory != Wanted.FontCategory)
        return false;
    return true;
}

TQualifierParse ParseSkinQualifier(const QString& iPrefix, TSkinQualifier& oQualifier)
{
    // Parsing works on a local copy, so oQualifier changes only when the whole prefix has been
    // understood. "AlternatePlayer2", for example, sets bits 0 and 2, giving mask 5 with a wanted
    // player index of 2.
    TSkinQualifier q;
    QString rest = iPrefix;
    if (rest.startsWith(u"Alternate"_s)) {
        rest.remove(0, 9);
        q.Mask |= 1u << scAlternate;
        q.Wanted.Alternate = true;
    }
    if (ConsumeKey(rest, q.Wanted.NodeType))
        q.Mask |= 1u << scNodeType;
    // The digits are matched greedily, so "Player12" means player 12 and not player 1 followed by
    // "2". A minus sign is accepted too. Static, so that the expression is built once and not for
    // each key.
    static const QRegularExpression playerIndex(u"^Player(-?\\d+)(.*)$"_s,
                                                QRegularExpression::DotMatchesEverythingOption);
    if (const QRegularExpressionMatch m = playerIndex.match(rest); m.hasMatch()) {
        bool ok = false;
        const qlonglong index = m.captured(1).toLongLong(&ok);
        // Parsing in 64 bits first lets a number such as 3000000000 be recognised as too large for
        // the 32-bit index instead of wrapping. Numbers beyond 64 bits clear ok and take the same
        // exit.
        if (!ok || index < std::numeric_limits<std::int32_t>::min() || index > std::numeric_limits<std::int32_t>::max())
            return TQualifierParse::PlayerIndexOutOfRange;
        q.Mask |= 1u << scPlayerIndex;
        q.Wanted.PlayerIndex = std::int32_t(index);
        rest = m.captured(2);
    }
    if (ConsumeKey(rest, q.Wanted.PlayerState))
        q.Mask |= 1u << scPlayerState;
    if (ConsumeKey(rest, q.Wanted.ItemType))
        q.Mask |= 1u << scItemType;
    if (ConsumeKey(rest, q.Wanted.ItemCategory))
        q.Mask |= 1u << scItemCategory;
    if (ConsumeKey(rest, q.Wanted.FontCategory))
        q.Mask |= 1u << scFontCategory;
    // Leftover text means an unknown word, a repeated one or one out of order. Accepting it would
    // apply the line to more rows than its key says.
    if (!rest.isEmpty())
        return TQualifierParse::Rejected;
    oQualifier = q;
    return TQualifierParse::Accepted;
}

template <class T>
void TNodeSkinEntryList<T>::LoadSkin(IConfigValues* iSkin)
{
    // Cleared before the null check, so loading without a skin leaves no entries and a default of
    // T {} instead of the previous skin's values.
    fEntries.clear();
    fDefaultValue = T {};
    if (!iSkin)
        return;
    // The ID is anchored at the end and whatever precedes it is captured as the qualifier: for the
    // ID FontSize, "ContentFontSize" yields "Content" and "FontSize" an empty string. Keys of
    // other settings that happen to end alike, such as HeaderFontSize, match as well, which is why
    // a prefix that does not parse is passed over without a log line.
    const QRegularExpression pattern(u"^(\\S*)"_s + QRegularExpression::escape(fID) + u'$');
    for (int i = 0; i < iSkin->GetCount(); ++i) {
        const QString key = iSkin->GetName(i);
        const QRegularExpressionMatch m = pattern.match(key);
        if (!m.hasMatch())
            continue;
        TEntry entry;
        switch (ParseSkinQualifier(m.captured(1), entry.Qualifier)) {
        case TQualifierParse::Accepted:
            break;
        case TQualifierParse::Rejected:
            continue;
        case TQualifierParse::PlayerIndexOutOfRange:
            GuiLogWarning(
                u"Playlist skin: the player number of \"%1\" is out of range; the line is ignored"_s.arg(key));
            continue;
        }
        if (!fParser(iSkin->GetValueFromIndex(i), entry.Value))
            continue;
        // An unqualified line is remembered twice: as the default, which ResolveNodeSkin uses as
        // the starting colour, and as an ordinary entry below, which keeps its place in the order.
        // If the key is repeated, the last one sets the default.
        if (entry.Qualifier.Mask == 0)
            fDefaultValue = entry.Value;
        fEntries.push_back(std::move(entry));
    }
}

template <class T>
bool TNodeSkinEntryList<T>::GetValue(const TSkinSelector& iSelector, T& oValue, bool iIgnoreDefault) const
{
    bool found = false;
    // The loop deliberately runs to the end, as a later match has to replace an earlier one.
    // Specificity plays no part: an entry with three criteria loses to a later one with a single
    // criterion.
    for (const TEntry& entry : fEntries) {
        if (iIgnoreDefault && entry.Qualifier.Mask == 0)
            continue;
        if (entry.Qualifier.Matches(iSelector)) {
            oValue = entry.Value;
            found = true;
        }
    }
    return found;
}

// The member templates are defined in this source file, so other files can link only against the
// types instantiated here. A list of a new value type needs its own line.
template class TNodeSkinEntryList<QString>;
template class TNodeSkinEntryList<std::int32_t>;
template class TNodeSkinEntryList<TColorConfig>;
template class TNodeSkinEntryList<TFontStyles>;
template class TNodeSkinEntryList<TTitleDisplayMode>;

namespace {
// Builds one list per enum value, with the value as its index, so ColorLists[ctRow] is the list
// for that colour. The pack expansion is needed because the list type has no default constructor
// and the array must be filled as it is created. N has to agree with the number of enum values.
template <class E, std::size_t N, class T>
std::array<TNodeSkinEntryList<T>, N> MakeLists(const QString& iSuffix, typename TNodeSkinEntryList<T>::TParser iParser)
{
    return [&]<std::size_t... I>(std::index_sequence<I...>)
    {
        return std::array<TNodeSkinEntryList<T>, N> {
            TNodeSkinEntryList<T>(TEnum<E>::ToKey(E(I)) + iSuffix, iParser)...};
    }
    (std::make_index_sequence<N>());
}
}  // namespace

// The values set here also serve as fallbacks on the first load, where Load passes a field's
// current value as the default for a missing key, as it does for OverlayPosition.
TGridSkin::TGridSkin()
    : ColorLists(MakeLists<TNodeSkinColorType, kNodeColorCount, TColorConfig>(u"Color"_s, &ParseColour)),
      DimensionLists(MakeLists<TNodeSkinDimensionType, kNodeDimensionCount, std::int32_t>(QString(), &ParseInteger)),
      FontNames(u"FontName"_s, &ParseString),
      FontSizes(u"FontSize"_s, &ParseInteger),
      FontColors(u"FontColor"_s, &ParseColour),
      FontStyles(u"FontStyle"_s, &ParseStyles),
      TitleDisplayModes(u"TitleDisplayMode"_s, &ParseTitleMode)
{
    for (int c = 0; c < kLayoutColumnCount; ++c)
        HeaderCaptions[c] = TEnum<TLayoutColumn>::ToCaption(TLayoutColumn(c));
    HeaderBackgroundColor = TColorConfig(u"scButtonNormal"_s);
    SelectedFontColor = TColorConfig(RGBToColor(255, 255, 255));
    BackgroundColor = TColorConfig(syscolWindow);
    OverlayFont.Name = u"Arial"_s;
    OverlayFont.Size = 144;
    OverlayFont.Style = TFontStyles {fsBold};
    OverlayFont.Color = TColorConfig(RGBToColor(255, 0, 0));
    OverlayOutlineColor = TColorConfig(RGBToColor(255, 255, 255));
    OverlayPosition = u"C"_s;
    TitleSeparator = QString(QChar(0x00B7));
    ContentSeparator = u", "_s;
    ContentSectionSeparator = u"\r"_s;
    ProgressBarSkin = TProgressBarSkin::CreateDefault();
    PeakmeterSkin = TPeakmeterSkin::CreateDefault();
}

void TGridSkin::Load(IConfigValues* iSkin, TPlaylistGUIOptions iOptions)
{
    // What one skin set must not outlive the next load: a skin without these keys gets the
    // dotted lines and the outlined overlay back.
    SolidGridLines = false;
    OverlayBackgroundColorSet = false;
    OverlayBackgroundColor = TColorConfig();

    Ref<IConfigValues> empty;
    if (!iSkin) {
        empty = MakeRef<TConfigStringList>();
        iSkin = empty.get();
    }
    for (int c = 0; c < kLayoutColumnCount; ++c)
        HeaderCaptions[c] = TEnum<TLayoutColumn>::ToCaption(TLayoutColumn(c));
    Debug = iSkin->ReadOnOff(u"Debug"_s, false);
    // The mapping text doubles as the column's caption. It is set before the HeaderCaption keys
    // are read, so an explicit caption still wins over it, and it in turn wins over the enum's own
    // caption.
    for (int i = 0; i < 8; ++i) {
        CustomColumnMapping[i] = iSkin->ReadString(u"Attribute%1"_s.arg(i + 1), QString());
        CustomColumnMapping[8 + i] = iSkin->ReadString(u"Dynamic%1"_s.arg(i + 1), QString());
        if (!CustomColumnMapping[i].isEmpty())
            HeaderCaptions[lcAttribute1 + i] = CustomColumnMapping[i];
        if (!CustomColumnMapping[8 + i].isEmpty())
            HeaderCaptions[lcDynamic1 + i] = CustomColumnMapping[8 + i];
    }
    // Holds only what the ColumnVisible keys ask for. The member Visible is filled later from the
    // final column order, which can differ from this.
    std::array<bool, kLayoutColumnCount> visibleKey {};
    for (int c = 0; c < kLayoutColumnCount; ++c) {
        const QString key = TEnum<TLayoutColumn>::ToKey(TLayoutColumn(c));
        HeaderCaptions[c] = iSkin->ReadString(key + u"HeaderCaption"_s, HeaderCaptions[c]);
        visibleKey[c] = iSkin->ReadOnOff(key + u"ColumnVisible"_s, true);
    }
    HeaderBackgroundColor.FromString(iSkin->ReadString(u"HeaderBackgroundColor"_s, QString()));
    for (int d = 0; d < 5; ++d)
        GlobalDimensions[d]
            = iSkin->ReadInteger(TEnum<TGlobalDimensionType>::ToKey(TGlobalDimensionType(d)), GlobalDimensions[d]);
    HeaderFont.Load(iSkin, u"Header"_s);

    // Column defaults, then the per-column keys, then the explicit order.
    ColumnOrder.clear();
    for (int c = 0; c < kLayoutColumnCount; ++c) {
        Columns[c].Width = 100;
        Columns[c].Padding = 4;
        if (!visibleKey[c])
            continue;
        // Ordinary columns are shown unless switched off, in enum order. Custom ones also need a
        // mapping, as they would have nothing to display without one.
        if (!IsCustomColumn(c)) {
            Columns[c].Alignment = lcaCenter;
            ColumnOrder.push_back(TLayoutColumn(c));
        } else if (!CustomColumnMapping[c - lcAttribute1].isEmpty()) {
            Columns[c].Alignment = lcaLeft;
            Columns[c].Width = 150;
            ColumnOrder.push_back(TLayoutColumn(c));
        }
    }
    // Has to stand between the general width reset and the loop that reads the ColumnWidth keys:
    // that loop takes this value as its fallback, so a width given in the skin still prevails.
    Columns[lcPlayer].Width = iOptions.Contains(plgoPlayerState) ? 120 : 48;
    for (int c = 0; c < kLayoutColumnCount; ++c) {
        const QString key = TEnum<TLayoutColumn>::ToKey(TLayoutColumn(c));
        Columns[c].Width = iSkin->ReadInteger(key + u"ColumnWidth"_s, Columns[c].Width);
        Columns[c].Padding = iSkin->ReadInteger(key + u"ColumnPadding"_s, 4);
        TEnum<TLayoutColumnAlignment>::TryFromKey(iSkin->ReadString(key + u"ColumnAlignment"_s, QString()),
                                                  Columns[c].Alignment, true);
    }
    for (int a = 0; a < 3; ++a) {
        const QString key = TEnum<TLayoutArea>::ToKey(TLayoutArea(a));
        Areas[a].MarginLeft = iSkin->ReadInteger(key + u"MarginLeft"_s, Areas[a].MarginLeft);
        Areas[a].MarginRight = iSkin->ReadInteger(key + u"MarginRight"_s, Areas[a].MarginRight);
    }
    const QString columns = iSkin->ReadString(u"Columns"_s, QString());
    if (!columns.isEmpty()) {
        std::vector<TLayoutColumn> order;
        // Unknown names and repeats are dropped, keeping the first occurrence: "Title, Time,
        // Title" gives Title, Time.
        for (const QString& part : columns.split(u',')) {
            TLayoutColumn column {};
            if (TEnum<TLayoutColumn>::TryFromKey(part.trimmed(), column, true)
                && std::find(order.begin(), order.end(), column) == order.end())
                order.push_back(column);
        }
        // The list replaces the default order completely, so a column named here is shown even if
        // its ColumnVisible key is off or it has no mapping. A list without one usable name leaves
        // the default order in place.
        if (!order.empty())
            ColumnOrder = order;
    }
    // A grid needs a column to show anything; a skin that hides them all keeps the title.
    if (ColumnOrder.empty())
        ColumnOrder.push_back(lcTitle);
    // Derived from ColumnOrder so that the two cannot disagree; anything that changes the order
    // must come before this.
    Visible.fill(false);
    for (const TLayoutColumn column : ColumnOrder)
        Visible[column] = true;
    TLayoutColumn autoSize = AutoSizeColumn >= 0 ? TLayoutColumn(AutoSizeColumn) : lcTitle;
    TEnum<TLayoutColumn>::TryFromKey(iSkin->ReadString(u"AutoSizeColumn"_s, QString()), autoSize, true);
    // The auto-size column must be one that is shown, otherwise the first shown column takes the
    // role. Calling front() relies on the fallback to the title above, which guarantees at least
    // one column.
    AutoSizeColumn = Visible[autoSize] ? int(autoSize) : int(ColumnOrder.front());

    ProgressBarSkin.LoadSkin(iSkin, u"ProgressBar"_s);
    PeakmeterSkin.LoadSkin(iSkin, u"Peakmeter"_s);
    SelectedFontColor.FromString(iSkin->ReadString(u"SelectedFontColor"_s, QString()));
    BackgroundColor
        = TColorConfig::NewFromString(iSkin->ReadString(u"BackgroundColor"_s, QString()), TColorConfig(syscolWindow));
    if (iSkin->ReadString(u"GridLineStyle"_s, u"dotted"_s) == u"solid"_s)
        SolidGridLines = true;
    GridLines = iSkin->ReadOnOff(u"GridLines"_s, true);
    VertGridLines = iSkin->ReadOnOff(u"VertGridLines"_s, false);
    HideSelection = iSkin->ReadOnOff(u"HideSelection"_s, false);
    UseBlendedSelection = iSkin->ReadOnOff(u"UseBlendedSelection"_s, true);
    // The header is off when the key is missing, but the built-in text turns it on with a height
    // of 28. The fallback height of 19 applies to a skin that enables the header without giving a
    // height.
    ShowHeader = iSkin->ReadOnOff(u"ShowHeader"_s, false);
    if (ShowHeader)
        HeaderHeight = iSkin->ReadInteger(u"HeaderHeight"_s, 19);
    OverlayFont.Load(iSkin, u"Overlay"_s);
    const QString overlayBackground = iSkin->ReadString(u"OverlayBackgroundColor"_s, QString());
    // The flag records that the key was given, which the colour value alone does not tell.
    if (!overlayBackground.isEmpty()) {
        OverlayBackgroundColor.FromString(overlayBackground);
        OverlayBackgroundColorSet = true;
    }
    OverlayOutlineWidth = iSkin->ReadInteger(u"OverlayOutlineWidth"_s, OverlayOutlineWidth);
    OverlayOutlineColor.FromString(iSkin->ReadString(u"OverlayOutlineColor"_s, QString()));
    OverlayPosition = iSkin->ReadString(u"OverlayPosition"_s, OverlayPosition);
    OverlayPaddingX = iSkin->ReadInteger(u"OverlayPaddingX"_s, OverlayPaddingX);
    OverlayPaddingY = iSkin->ReadInteger(u"OverlayPaddingY"_s, OverlayPaddingY);
    TitleSeparator = iSkin->ReadString(u"TitleSeparator"_s, QString(QChar(0x00B7)));
    // A skin value sits on a single line, so a line break is written as a backslash followed by n
    // and turned into a carriage return here.
    ContentSeparator = iSkin->ReadString(u"ContentSeparator"_s, u", "_s).replace(u"\\n"_s, u"\r"_s);
    ContentSectionSeparator = iSkin->ReadString(u"ContentSectionSeparator"_s, u"\r"_s).replace(u"\\n"_s, u"\r"_s);

    for (auto& list : ColorLists)
        list.LoadSkin(iSkin);
    for (auto& list : DimensionLists)
        list.LoadSkin(iSkin);
    FontNames.LoadSkin(iSkin);
    FontSizes.LoadSkin(iSkin);
    FontColors.LoadSkin(iSkin);
    FontStyles.LoadSkin(iSkin);
    TitleDisplayModes.LoadSkin(iSkin);
    // Heights are measured again on demand, so fonts only the previous skin used do not stay in
    // the cache.
    fFontHeights.clear();
}

int TGridSkin::FontHeight(const QString& iName, int iSize, TFontStyles iStyle) const
{
    // Name, size and style together identify an entry; colour is left out as it does not affect
    // the height. The cache is filled from a const method without a lock, so resolving skins on
    // one object from several threads at once is not allowed.
    const QString key = u"%1|%2|%3"_s.arg(iName).arg(iSize).arg(iStyle.Bits());
    const auto found = fFontHeights.constFind(key);
    if (found != fFontHeights.constEnd())
        return *found;
    const int height = QFontMetrics(MakeFont(iName, iSize, iStyle)).height();
    fFontHeights.insert(key, height);
    return height;
}

void TGridSkin::ResolveNodeSkin(const TRowSkinQuery& iQuery, TPlaylistGUIOptions iOptions,
                                const TSkinManager* iSkinManager, TNodeSkin& ioSkin) const
{
    TSkinSelector selector = iQuery.Selector;
    // Colours, dimensions and the title mode are looked up as title text, so an entry for one of
    // them that names another font category does not match.
    selector.FontCategory = plfcTitle;
    const bool itemRow = selector.NodeType == ntItem;
    for (int c = 0; c < kNodeColorCount; ++c) {
        TColorConfig value = ColorLists[c].DefaultValue();
        bool fromItem = false;
        const bool rowOrRibbon = (c == ctRow && iOptions.Contains(plgoItemColorsRow))
            || (c == ctRibbon && iOptions.Contains(plgoItemColorsRibbon));
        if (rowOrRibbon && itemRow) {
            // The item's own colour comes before its type's colour, and either replaces the skin's
            // unqualified colour. Only item rows get here, and only for the row or ribbon colour
            // whose option is on.
            if (iQuery.ItemColor != clNone) {
                value = TColorConfig(iQuery.ItemColor);
                fromItem = true;
            } else if (iQuery.ItemTypeColor != clNone) {
                value = TColorConfig(iQuery.ItemTypeColor);
                fromItem = true;
            }
        }
        // Qualified entries normally override the item's colour; plgoFixedItemColors makes the
        // item's colour final. Unqualified entries are skipped because value already starts from
        // the default: otherwise RowColor=Window would match as well and wipe out the item's
        // colour.
        if (!(fromItem && iOptions.Contains(plgoFixedItemColors)))
            ColorLists[c].GetValue(selector, value, true);
        // Written for each colour whether or not an entry matched, so unlike dimensions and fonts
        // no earlier colour in ioSkin survives.
        ioSkin.Colors[c] = ResolveColor(iSkinManager, value);
    }
    // Here the unqualified line takes part as a normal entry. With RowHeight=32 followed by
    // UnderrunRowHeight=64, a gap row matches both and ends at 64, while other rows stay at 32.
    for (int d = 0; d < kNodeDimensionCount; ++d)
        DimensionLists[d].GetValue(selector, ioSkin.Dimensions[d], false);
    for (int f = 0; f < kFontCategoryCount; ++f) {
        selector.FontCategory = TPlaylistFontCategory(f);
        // Each property is searched separately, so a category can mix sources: with the built-in
        // text, content text takes Arial from FontName, size 10 from ContentFontSize and bold from
        // ContentFontStyle.
        TNodeSkinFont& font = ioSkin.Fonts[f];
        FontNames.GetValue(selector, font.Name, false);
        FontSizes.GetValue(selector, font.Size, false);
        FontStyles.GetValue(selector, font.Style, false);
        TColorConfig colour;
        if (FontColors.GetValue(selector, colour, false))
            font.Color = ResolveColor(iSkinManager, colour);
        // Measured last, as it depends on the name, size and style just resolved, including those
        // kept from ioSkin.
        font.Height = FontHeight(font.Name, font.Size, font.Style);
    }
    // The loop leaves the selector on the last font category, so it is set back before the title
    // mode is looked up.
    selector.FontCategory = plfcTitle;
    TitleDisplayModes.GetValue(selector, ioSkin.TitleDisplayMode, false);
}
