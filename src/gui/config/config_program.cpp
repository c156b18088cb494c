/*
 * Builds the main window of the configuration program: a tree on the left picks a page in a stack
 * on the right, with Save and Cancel below. The constructor reads the playlist and player settings
 * into record arrays, and one playlist sheet and one player sheet are refilled from the record
 * whose tree node is selected. Edits go straight back into the record of the current playlist or
 * player, guarded by fLoading while a sheet is being filled. Save writes the counted records, lets
 * the module pages save theirs, flushes the configuration and closes. Closing the window in other
 * ways asks first unless fClosed is already set.
 */
#include "gui/config/config_program.h"

#include "app/instance/instance.h"
#include "app/syslog/system_log.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/command_text.h"
#include "classes/model/instance_data.h"
#include "classes/system/system_info.h"
#include "gui/config/colour_dialog.h"
#include "gui/config/control_panel.h"
#include "gui/config/page_base.h"
#include "gui/dialogs/dialogs.h"
#include "gui/icons/svg_cache.h"
#include "gui/prompts/prompts.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "gui/toolbox/gui_tools.h"
#include "playout/engine/playout_module.h"

#include <QtGui/QCloseEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QPalette>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtSvg/QSvgRenderer>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QTreeWidgetItemIterator>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;
using namespace SendalonGUITypes;

// A named namespace: the group's files are compiled as one unit and share their anonymous ones.
namespace configprogram {

// Counts, playback options and a player's name, colour and timings are kept under this part;
// appearance goes under kProgramGuiPart. A value must be read and written under the same part, or
// a saved change would not come back at the next start.
const QString kProgramMainPart = u"Sendalon"_s;
const QString kProgramGuiPart = u"gui"_s;
// Tree nodes of playlists and players carry their record's index under this role.
constexpr int kProgramRecordRole = Qt::UserRole + 2;
// The fallback when no format is stored: this one for durations, remaining and elapsed times, the
// next one for ramps.
const QString kProgramDurationFormat = u"hh:n!n:ss"_s;
const QString kProgramRampFormat = u"hh:nn:s!s"_s;

// Holds the hook as a function-local static, so it exists from the first call on, whichever code
// asks first. The reference lets the setter and the form's constructor work on the same object.
TStartupErrorCheck& ProgramStartupErrorCheck()
{
    static TStartupErrorCheck check;
    return check;
}

// Collects a set from one on/off value per element, where the key is prefix, element key and
// suffix joined. The default is taken element by element, so a stored "off" beats a default "on"
// while its unstored neighbours still get their defaults.
template <class E>
TSet<E> ReadOnOffSet(IConfiguration* iConfig, const QString& iPart, const QString& iSection, const QString& iPrefix,
                     const QString& iSuffix, const TSet<E>& iDefault)
{
    TSet<E> result;
    // The ordinals of E must run from 0 without gaps, because each number below the count is cast
    // to an element.
    for (int ordinal = 0; ordinal < EnumValueCount<E>; ++ordinal) {
        const E element = E(ordinal);
        result.Set(element, iConfig->ReadOnOff(iPart, iSection, iPrefix + TEnum<E>::ToKey(element) + iSuffix,
                                               iDefault.Contains(element)));
    }
    return result;
}

// Only the elements the window offers: the others keep what is stored.
template <class E>
void WriteOnOffSet(IConfiguration* iConfig, const QString& iPart, const QString& iSection, const QString& iPrefix,
                   const QString& iSuffix, const TSet<E>& iValue, const TSet<E>& iOffered)
{
    // An element outside iOffered is skipped rather than written as off, since the user had no row
    // to decide about it.
    for (int ordinal = 0; ordinal < EnumValueCount<E>; ++ordinal) {
        const E element = E(ordinal);
        if (iOffered.Contains(element))
            iConfig->WriteOnOff(iPart, iSection, iPrefix + TEnum<E>::ToKey(element) + iSuffix, iValue.Contains(element));
    }
}

// What the check lists show and the save writes.
TPlayerOptions OfferedPlayerOptions() { return TPlayerOptions::All() - TPlayerOptions{poDragging}; }
// The playlist and the player sheets both use this set, and so do both writers. An option added
// here gets a row and is saved; one left out is neither shown nor written.
TProgressBarOptions OfferedProgressBarOptions() { return {pboEnabled, pboRamp, pboSplit, pboNearestRamp}; }
TWaveformOptions OfferedWaveformOptions() { return TWaveformOptions::All() - TWaveformOptions{woCueDataTest, woTitles}; }

// A check list of the offered elements' captions; each row carries its element's ordinal.
template <class E>
QListWidget* NewCheckList(QWidget* iParent, const QString& iName, const TSet<E>& iOffered,
                          const TCustomEnumCaptions& iCaptions = {})
{
    // The parent owns the list, and the list owns its rows. Rows are made before the sheets
    // connect itemChanged, so building them triggers no edit.
    auto* list = new QListWidget(iParent);
    list->setObjectName(iName);
    for (int ordinal = 0; ordinal < EnumValueCount<E>; ++ordinal) {
        const E element = E(ordinal);
        if (!iOffered.Contains(element))
            continue;
        auto* row = new QListWidgetItem(TEnum<E>::ToCaption(element, iCaptions), list);
        // The ordinal travels with the row because skipped elements shift the rows: with element 2
        // not offered, element 3 sits in row 2. ShowSet and TakeSet rely on this number and never
        // on the row's position.
        row->setData(Qt::UserRole, ordinal);
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        // A list row has a check box only once a check state has been set, so this is needed even
        // though the box starts empty.
        row->setCheckState(Qt::Unchecked);
    }
    return list;
}

// Ticks the rows whose element is in iValue and clears the others. Each row that changes emits
// itemChanged, so callers hold fLoading while they use it on a connected list.
template <class E>
void ShowSet(QListWidget* iList, const TSet<E>& iValue)
{
    for (int i = 0; i < iList->count(); ++i) {
        QListWidgetItem* row = iList->item(i);
        row->setCheckState(iValue.Contains(E(row->data(Qt::UserRole).toInt())) ? Qt::Checked : Qt::Unchecked);
    }
}

// The rows' states into ioValue; elements without a row keep theirs.
template <class E>
void TakeSet(QListWidget* iList, TSet<E>& ioValue)
{
    // Only the rows are visited, so ioValue must already hold the record's old set: an element
    // such as poDragging, which has no row, survives the edit that way.
    for (int i = 0; i < iList->count(); ++i) {
        const QListWidgetItem* row = iList->item(i);
        ioValue.Set(E(row->data(Qt::UserRole).toInt()), row->checkState() == Qt::Checked);
    }
}

// The listed formats are suggestions only; the box is editable, so a stored format that is not
// among them can still be shown and kept. The sheets therefore work with the box's text, not its
// index.
QComboBox* NewProgramTimeFormatBox(QWidget* iParent, const QString& iName)
{
    auto* box = new QComboBox(iParent);
    box->setObjectName(iName);
    box->setEditable(true);
    box->addItems(TimeFormats());
    return box;
}

// The range also limits what gets back into a record. With a maximum of 10000, a stored 12000 is
// shown as 10000, and the record takes 10000 at the next edit on that sheet.
QSpinBox* NewProgramSpin(QWidget* iParent, const QString& iName, int iMin, int iMax)
{
    auto* spin = new QSpinBox(iParent);
    spin->setObjectName(iName);
    spin->setRange(iMin, iMax);
    return spin;
}

// Section names count from 0 while the tree's captions count from 1: the node "Playlist 1" belongs
// to section "Playlist0", and its second player to "Player0_1".
QString PlaylistSection(int iPlaylist) { return u"Playlist%1"_s.arg(iPlaylist); }
QString PlayerSection(int iPlaylist, int iPlayer) { return u"Player%1_%2"_s.arg(iPlaylist).arg(iPlayer); }

// The number goes in after translation, so the lookup uses the fixed text with "%d" and a
// translation may place the number wherever its language needs it.
QString ProgramNumberedText(const char* iFormat, int iNumber)
{
    return TranslateText(iFormat).replace(u"%d"_s, QString::number(iNumber));
}

// The Welcome sheet's picture when the site has none: a gear over three setting sliders, drawn
// like the built-in icons on a 24 by 24 grid.
QImage ProgramWelcomePicture(int iSize)
{
    // The gear's eight teeth are one rectangle turned in steps of 45 degrees about the point 12,8,
    // which is also the centre of the gear's circle. Moving the gear means changing that point in
    // every rotation as well.
    static const char* const kPicture =
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
        "<g fill='#2E86C1'>"
        "<rect x='10.6' y='0.6' width='2.8' height='3.2' rx='0.6'/>"
        "<rect x='10.6' y='0.6' width='2.8' height='3.2' rx='0.6' transform='rotate(45 12 8)'/>"
        "<rect x='10.6' y='0.6' width='2.8' height='3.2' rx='0.6' transform='rotate(90 12 8)'/>"
        "<rect x='10.6' y='0.6' width='2.8' height='3.2' rx='0.6' transform='rotate(135 12 8)'/>"
        "<rect x='10.6' y='0.6' width='2.8' height='3.2' rx='0.6' transform='rotate(180 12 8)'/>"
        "<rect x='10.6' y='0.6' width='2.8' height='3.2' rx='0.6' transform='rotate(225 12 8)'/>"
        "<rect x='10.6' y='0.6' width='2.8' height='3.2' rx='0.6' transform='rotate(270 12 8)'/>"
        "<rect x='10.6' y='0.6' width='2.8' height='3.2' rx='0.6' transform='rotate(315 12 8)'/>"
        "<circle cx='12' cy='8' r='5'/>"
        "</g>"
        "<circle cx='12' cy='8' r='2.1' fill='#FFFFFF'/>"
        "<path d='M3 16.5h18M3 19.5h18M3 22.5h18' stroke='#7F8C8D' stroke-width='1.2' stroke-linecap='round'/>"
        "<g fill='#F39C12'>"
        "<rect x='13.9' y='15.2' width='2.2' height='2.6' rx='0.5'/>"
        "<rect x='5.9' y='18.2' width='2.2' height='2.6' rx='0.5'/>"
        "<rect x='15.9' y='21.2' width='2.2' height='2.6' rx='0.5'/>"
        "</g>"
        "</svg>";
    QImage image(iSize, iSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with undefined pixels, so it has to be cleared before anything is drawn
    // on it.
    image.fill(Qt::transparent);
    QSvgRenderer renderer {QByteArray(kPicture)};
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 24 by 24 view box is stretched over the whole image; at a size of 128, one grid unit
    // becomes about 5.3 pixels.
    renderer.render(&painter, QRectF(0, 0, iSize, iSize));
    return image;
}

}  // namespace configprogram

using namespace configprogram;

// The form runs the check at the end of its constructor, so it has to be set before the form is
// made. An empty function switches the check off.
void SetConfigStartupErrorCheck(TStartupErrorCheck iCheck) { ProgramStartupErrorCheck() = std::move(iCheck); }

// Reads the record of one playlist, each value with its own default, so an empty configuration
// gives a complete record. WritePlaylistConfig must use the same parts, sections and key prefixes.
TPlaylistConfigRecord ReadPlaylistConfig(IConfiguration* iConfig, int iPlaylist)
{
    const QString section = PlaylistSection(iPlaylist);
    TPlaylistConfigRecord r;
    // The count later bounds loops over the fixed array of player records, so a stored value is
    // forced into range: 0 becomes 1, too large a number becomes kConfigMaxPlayers, and nothing
    // stored gives 2.
    r.PlayerCount = std::clamp(iConfig->ReadInteger(kProgramMainPart, section, u"PlayerCount"_s, 2), 1, kConfigMaxPlayers);
    r.PlaybackControlOptions = ReadOnOffSet<TPlaybackControlOption>(
        iConfig, kProgramMainPart, section, {}, {},
        {plcoAllowAutomation, plcoAutomationSinglePlayer, plcoCleanUpHistory, plcoCleanUpHistoryTop, plcoUseRecycleBin,
         plcoHandleFixedTime, plcoFixedTimeWaitHard});
    r.MaxHistoryCount = iConfig->ReadInteger(kProgramMainPart, section, u"MaxHistoryCount"_s, 3);
    r.PrebufferCount = iConfig->ReadInteger(kProgramMainPart, section, u"PrebufferCount"_s, 5);
    r.GUIOptions = ReadOnOffSet<TPlaylistGUIOption>(
        iConfig, kProgramGuiPart, section, {}, {},
        {plgoSaveConfirmation, plgoRampOverlay, plgoTruncateTime, plgoScrollIntoView, plgoColorRibbon,
         plgoItemColorsRibbon, plgoBreakDuration, plgoAutoRecycle});
    // The control bar has a section of its own, "ControlBar0" for the first playlist, instead of
    // sharing the playlist's section.
    r.ControlBarOptions = ReadOnOffSet<TControlBarOption>(
        iConfig, kProgramGuiPart, u"ControlBar%1"_s.arg(iPlaylist), {}, {},
        {cboVisible, cboSeparateAutomationButtons, cboAssistNextButton, cboAutomationFlash, cboShowEvents,
         cboShowDuration, cboShowEditButton});
    // The prefix sets these keys apart from the other options, which lie in the same section under
    // their bare element keys.
    r.ProgressBarOptions = ReadOnOffSet<TProgressBarOption>(iConfig, kProgramGuiPart, section, u"ProgressBar"_s, {},
                                                            {pboEnabled, pboRamp, pboSplit});
    r.TimeFormatDuration = iConfig->ReadString(kProgramGuiPart, section, u"TimeFormatDuration"_s, kProgramDurationFormat);
    r.TimeFormatRamp = iConfig->ReadString(kProgramGuiPart, section, u"TimeFormatRamp"_s, kProgramRampFormat);
    // The overlay formats default to the formats read just before them, so these reads must stay
    // below those of TimeFormatRamp and TimeFormatDuration. If only TimeFormatRamp is stored, the
    // ramp overlay follows it.
    r.TimeFormatRampOverlay = iConfig->ReadString(kProgramGuiPart, section, u"TimeFormatRampOverlay"_s, r.TimeFormatRamp);
    r.TimeFormatEOFWarningOverlay
        = iConfig->ReadString(kProgramGuiPart, section, u"TimeFormatEOFWarningOverlay"_s, r.TimeFormatDuration);
    // The comment is stored on one line, with each line break as a backslash and the letter n.
    // They become real line breaks here for the multi-line editor.
    r.AutoCommentFormat = iConfig->ReadString(kProgramGuiPart, section, u"AutoCommentFormat"_s, {}).replace(u"\\n"_s, u"\n"_s);
    return r;
}

// Writes one record to the places ReadPlaylistConfig reads from. Nothing is flushed here;
// SaveClick does that once, after all records and pages.
void WritePlaylistConfig(IConfiguration* iConfig, int iPlaylist, const TPlaylistConfigRecord& r)
{
    const QString section = PlaylistSection(iPlaylist);
    iConfig->WriteInteger(kProgramMainPart, section, u"PlayerCount"_s, r.PlayerCount);
    WriteOnOffSet(iConfig, kProgramMainPart, section, {}, {}, r.PlaybackControlOptions, TPlaybackControlOptions::All());
    iConfig->WriteInteger(kProgramMainPart, section, u"MaxHistoryCount"_s, r.MaxHistoryCount);
    iConfig->WriteInteger(kProgramMainPart, section, u"PrebufferCount"_s, r.PrebufferCount);
    WriteOnOffSet(iConfig, kProgramGuiPart, section, {}, {}, r.GUIOptions, TPlaylistGUIOptions::All());
    WriteOnOffSet(iConfig, kProgramGuiPart, u"ControlBar%1"_s.arg(iPlaylist), {}, {}, r.ControlBarOptions,
                  TControlBarOptions::All());
    // pboEnabled, pboRamp, pboSplit and pboNearestRamp are written; whatever is stored for other
    // progress bar options stays untouched.
    WriteOnOffSet(iConfig, kProgramGuiPart, section, u"ProgressBar"_s, {}, r.ProgressBarOptions, OfferedProgressBarOptions());
    iConfig->WriteString(kProgramGuiPart, section, u"TimeFormatDuration"_s, r.TimeFormatDuration);
    iConfig->WriteString(kProgramGuiPart, section, u"TimeFormatRamp"_s, r.TimeFormatRamp);
    iConfig->WriteString(kProgramGuiPart, section, u"TimeFormatRampOverlay"_s, r.TimeFormatRampOverlay);
    iConfig->WriteString(kProgramGuiPart, section, u"TimeFormatEOFWarningOverlay"_s, r.TimeFormatEOFWarningOverlay);
    QString comment = r.AutoCommentFormat;
    // Windows line ends are reduced to a single line feed first, so that each break ends up as
    // exactly one backslash and n and no carriage return is left in the stored text.
    comment.replace(u"\r\n"_s, u"\n"_s).replace(u"\n"_s, u"\\n"_s);
    iConfig->WriteString(kProgramGuiPart, section, u"AutoCommentFormat"_s, comment);
}

// Reads the record of one player. The numbers count from 0 and also decide the default name and
// colour, so players that were never configured can still be told apart.
TPlayerConfigRecord ReadPlayerConfig(IConfiguration* iConfig, int iPlaylist, int iPlayer)
{
    static const char* const kColors[] = {"Red", "Blue", "Yellow", "Green"};
    const QString section = PlayerSection(iPlaylist, iPlayer);
    TPlayerConfigRecord r;
    // The default name is a letter counted from A: player 0 is "A", player 2 is "C".
    r.Name = iConfig->ReadString(kProgramMainPart, section, u"Name"_s, QString(QChar(char16_t(u'A' + iPlayer))));
    // The four default colours repeat: player 4 is "Red" again, since 4 % 4 is 0, and player 5 is
    // "Blue".
    r.Color = iConfig->ReadString(kProgramMainPart, section, u"Color"_s, QString::fromLatin1(kColors[iPlayer % 4]));
    r.EOFWarning = iConfig->ReadInteger(kProgramMainPart, section, u"EOFWarning"_s, 10);
    r.FadeDuration = iConfig->ReadInteger(kProgramMainPart, section, u"FadeDuration"_s, 0);
    r.PlayerOptions = ReadOnOffSet<TPlayerOption>(
        iConfig, kProgramGuiPart, section, {}, {},
        {poTruncateTime, poCueEditor, poFlashEOFWarning, poShowRamp, poCueMode, poVolumeSlider});
    // What a player does is stored under the main part, while the display options around it are
    // under the gui part, although the section name is the same in both.
    r.PlayerControlOptions = ReadOnOffSet<TPlayerControlOption>(
        iConfig, kProgramMainPart, section, {}, {},
        {poAutoLoad, poAutoUnloadSTOP, poAutoUnloadEOF, poAutoStopOnEOF, poAutoReleasePause, poUseInAutomation,
         poHistoryOnClose, poLogging, poIndependentPFLEndMon});
    // Key names are built on both sides of the element: "Show", the element's key, then "Button".
    // Every button defaults to on.
    r.Buttons = ReadOnOffSet<TPlayerButton>(iConfig, kProgramGuiPart, section, u"Show"_s, u"Button"_s, TPlayerButtons::All());
    r.ProgressBarOptions
        = ReadOnOffSet<TProgressBarOption>(iConfig, kProgramGuiPart, section, u"ProgressBar"_s, {}, {pboRamp, pboSplit});
    r.WaveformOptions = ReadOnOffSet<TWaveformOption>(
        iConfig, kProgramGuiPart, section, u"Waveform"_s, {},
        {woVisible, woCurrentPositionLine, woCurrentPositionColor, woCueData, woMouseNavigation});
    r.PeakmeterOptions = ReadOnOffSet<TPeakmeterOption>(iConfig, kProgramGuiPart, section, u"Peakmeter"_s, {},
                                                        {pmoVisible, pmoOverloadIndicator});
    // The command is stored by key and not by number, so its meaning does not hang on the order of
    // the enum. With nothing stored the key is empty, and pcNone is handed over as the fallback;
    // the display mode below works likewise with dmRemain.
    r.ClickCommand
        = TEnum<TPlayerCommand>::FromKey(iConfig->ReadString(kProgramGuiPart, section, u"ClickCommand"_s, {}), pcNone, true);
    r.DisplayMode
        = TEnum<TPlayerDisplayMode>::FromKey(iConfig->ReadString(kProgramGuiPart, section, u"DisplayMode"_s, {}), dmRemain, true);
    r.TimeFormatRemain = iConfig->ReadString(kProgramGuiPart, section, u"TimeFormatRemain"_s, kProgramDurationFormat);
    r.TimeFormatElapsed = iConfig->ReadString(kProgramGuiPart, section, u"TimeFormatElapsed"_s, kProgramDurationFormat);
    r.TimeFormatRamp = iConfig->ReadString(kProgramGuiPart, section, u"TimeFormatRamp"_s, kProgramRampFormat);
    // An empty text gives an empty set here, which stands for every type. ShowPlayer turns it into
    // a fully ticked list.
    r.AutoLoadItemTypes = TEnumSet<TPlaylistItemTypes>::FromString(
        iConfig->ReadString(kProgramMainPart, section, u"AutoLoadItemTypes"_s, {}), TPlaylistItemTypes(), true);
    return r;
}

// Writes one player's record, using the keys of ReadPlayerConfig. The sets for which not every
// element has a row are written through the same Offered functions that built the check lists.
void WritePlayerConfig(IConfiguration* iConfig, int iPlaylist, int iPlayer, const TPlayerConfigRecord& r)
{
    const QString section = PlayerSection(iPlaylist, iPlayer);
    iConfig->WriteString(kProgramMainPart, section, u"Name"_s, r.Name);
    iConfig->WriteString(kProgramMainPart, section, u"Color"_s, r.Color);
    iConfig->WriteInteger(kProgramMainPart, section, u"EOFWarning"_s, r.EOFWarning);
    iConfig->WriteInteger(kProgramMainPart, section, u"FadeDuration"_s, r.FadeDuration);
    WriteOnOffSet(iConfig, kProgramGuiPart, section, {}, {}, r.PlayerOptions, OfferedPlayerOptions());
    WriteOnOffSet(iConfig, kProgramMainPart, section, {}, {}, r.PlayerControlOptions, TPlayerControlOptions::All());
    WriteOnOffSet(iConfig, kProgramGuiPart, section, u"Show"_s, u"Button"_s, r.Buttons, TPlayerButtons::All());
    WriteOnOffSet(iConfig, kProgramGuiPart, section, u"ProgressBar"_s, {}, r.ProgressBarOptions, OfferedProgressBarOptions());
    // woCueDataTest and woTitles have no row in the waveform list, so what is stored for them is
    // left alone.
    WriteOnOffSet(iConfig, kProgramGuiPart, section, u"Waveform"_s, {}, r.WaveformOptions, OfferedWaveformOptions());
    WriteOnOffSet(iConfig, kProgramGuiPart, section, u"Peakmeter"_s, {}, r.PeakmeterOptions, TPeakmeterOptions::All());
    iConfig->WriteString(kProgramGuiPart, section, u"ClickCommand"_s, TEnum<TPlayerCommand>::ToKey(r.ClickCommand));
    iConfig->WriteString(kProgramGuiPart, section, u"DisplayMode"_s, TEnum<TPlayerDisplayMode>::ToKey(r.DisplayMode));
    iConfig->WriteString(kProgramGuiPart, section, u"TimeFormatRemain"_s, r.TimeFormatRemain);
    iConfig->WriteString(kProgramGuiPart, section, u"TimeFormatElapsed"_s, r.TimeFormatElapsed);
    iConfig->WriteString(kProgramGuiPart, section, u"TimeFormatRamp"_s, r.TimeFormatRamp);
    // Empty stands for every item type, as the player reads it.
    iConfig->WriteString(kProgramMainPart, section, u"AutoLoadItemTypes"_s,
                         r.AutoLoadItemTypes.IsEmpty() || r.AutoLoadItemTypes.Size() == TPlaylistItemTypes::Count
                             ? QString()
                             : TEnumSet<TPlaylistItemTypes>::ToString(r.AutoLoadItemTypes));
}

// ---------------------------------------------------------------------------------------------

TConfigForm::TConfigForm(IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseInstanceForm(nullptr, iInstance, iSkinManager, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                                                              | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(u"ConfigForm"_s);
    QString caption = u"Sendalon "_s + GetProgramVersionString(true, false) + u" "_s + TranslateText("Configuration");
    // Only a TInstanceData gives a name; with another kind of instance, or none, the cast yields
    // null and the caption stays plain. With a name, the caption becomes the name, " - " and the
    // program caption.
    if (auto* instance = dynamic_cast<TInstanceData*>(iInstance); instance && !instance->GetInstanceName().isEmpty())
        caption = instance->GetInstanceName() + u" - "_s + caption;
    setWindowTitle(caption);
    setFixedSize(794, 540);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* top = new QWidget(this);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    tvMenu = new QTreeWidget(top);
    tvMenu->setObjectName(u"tvMenu"_s);
    tvMenu->setHeaderHidden(true);
    tvMenu->setFixedWidth(201);
    tvMenu->setIndentation(19);
    tvMenu->setEditTriggers(QAbstractItemView::NoEditTriggers);
    topLayout->addWidget(tvMenu);
    // The stack position of a page is the number its tree node carries under kConfigPageIndexRole.
    // The four sheets added below must therefore go in the order of kWelcomePage, kPlaylistsPage,
    // kPlaylistPage and kPlayerPage, with the module pages after them.
    pcConfig = new QStackedWidget(top);
    pcConfig->setObjectName(u"pcConfig"_s);
    topLayout->addWidget(pcConfig, 1);
    layout->addWidget(top, 1);
    // Made before the buttons, so that Tab goes from the tree to the page shown.
    pcConfig->addWidget(CreateWelcomeSheet());
    pcConfig->addWidget(CreatePlaylistsSheet());
    pcConfig->addWidget(CreatePlaylistSheet());
    pcConfig->addWidget(CreatePlayerSheet());

    auto* bottom = new QWidget(this);
    bottom->setFixedHeight(41);
    auto* buttons = new QHBoxLayout(bottom);
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->addStretch(1);
    btnSave = new QPushButton(TranslateText("Save"), bottom);
    btnSave->setObjectName(u"btnSave"_s);
    btnCancel = new QPushButton(TranslateText("Cancel"), bottom);
    btnCancel->setObjectName(u"btnCancel"_s);
    buttons->addWidget(btnSave);
    buttons->addWidget(btnCancel);
    layout->addWidget(bottom);
    QObject::connect(btnSave, &QPushButton::clicked, this, [this] { GuiGuarded("Configuration", [this] { SaveClick(); }); });
    QObject::connect(btnCancel, &QPushButton::clicked, this,
                     [this] { GuiGuarded("Configuration", [this] { CancelClick(); }); });
    // The keyboard's way to the buttons, as in any editor.
    auto* save = new QShortcut(QKeySequence::Save, this);
    QObject::connect(save, &QShortcut::activated, this, [this] { GuiGuarded("Configuration", [this] { SaveClick(); }); });

    // The sheets already exist at this point, but selecting nodes does nothing yet, because the
    // tree is connected only after it has been filled.
    auto* welcome = new QTreeWidgetItem(tvMenu, QStringList{TranslateText("Welcome")});
    welcome->setData(0, kConfigPageIndexRole, int(kWelcomePage));
    fPlaylistRootNode = new QTreeWidgetItem(tvMenu, QStringList{TranslateText("Playlists")});
    fPlaylistRootNode->setData(0, kConfigPageIndexRole, int(kPlaylistsPage));

    // Every record, whatever the counts: a count raised later shows what was stored.
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    // Without a configuration the records keep their initial values and the count box stays at 0,
    // so no playlist nodes appear.
    if (config) {
        // Setting the count would otherwise run PlaylistCountChanged, since the root node exists
        // by now, and the tree would be built from records that have not been read yet.
        fLoading = true;
        nbPlaylistCount->setValue(std::clamp(config->ReadInteger(kProgramMainPart, u"General"_s, u"PlaylistCount"_s, 1), 0,
                                             kConfigMaxPlaylists));
        fLoading = false;
        for (int p = 0; p < kConfigMaxPlaylists; ++p) {
            fPlaylistConfig[p] = ReadPlaylistConfig(config, p);
            for (int j = 0; j < kConfigMaxPlayers; ++j)
                fPlayerConfig[p][j] = ReadPlayerConfig(config, p, j);
        }
    }
    // The order matters: the nodes need the records, the routing needs the counts, the module
    // pages are made once the routing targets are declared, and pruning has to wait until the
    // pages have put their nodes in the tree.
    RebuildPlaylistNodes();
    RebuildRoutingTargets();
    CreateModulePages();
    PruneEmptyNodes();

    // Connected only now, so that the changes to the tree made above do not switch pages or fill
    // sheets.
    QObject::connect(tvMenu, &QTreeWidget::currentItemChanged, this,
                     [this](QTreeWidgetItem* iCurrent, QTreeWidgetItem*) {
                         GuiGuarded("Configuration", [&] { TreeChanged(iCurrent); });
                     });
    pcConfig->setCurrentIndex(kWelcomePage);
    // Undoes the expanding done while the nodes were built, so the window opens with a short tree.
    tvMenu->collapseAll();
    if (tvMenu->topLevelItemCount() > 0) {
        tvMenu->topLevelItem(0)->setExpanded(true);
        // This runs TreeChanged, which brings up the page of the first node.
        tvMenu->setCurrentItem(tvMenu->topLevelItem(0));
    }
    // Run last, so that the check gets a finished window as its second argument. An empty hook is
    // skipped.
    if (ProgramStartupErrorCheck())
        ProgramStartupErrorCheck()(iInstance, this);
}

TConfigForm::~TConfigForm() = default;

QWidget* TConfigForm::CreateWelcomeSheet()
{
    auto* sheet = new QWidget(pcConfig);
    sheet->setObjectName(u"tsWelcome"_s);
    // A plain child widget does not paint its own background, so without this the white set below
    // would not show.
    sheet->setAutoFillBackground(true);
    QPalette palette = sheet->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    sheet->setPalette(palette);
    auto* layout = new QVBoxLayout(sheet);
    layout->addStretch(1);
    auto* image = new QLabel(sheet);
    image->setObjectName(u"imgWelcome"_s);
    image->setAlignment(Qt::AlignCenter);
    // A site's own "config" picture (images/<category>/config.svg) of whichever icon category
    // carries one, else the program's.
    for (const QString& name : TSVGCache::Global().Names()) {
        const qsizetype slash = name.indexOf(u'\\');
        // Cache names have the form category, backslash, icon name. Requiring the backslash past
        // position 0 leaves out names with an empty category.
        if (slash > 0 && name.mid(slash + 1) == u"config"_s) {
            GuiGuarded("Configuration", [&] {
                image->setPixmap(QPixmap::fromImage(TSVGCache::Global().GetSVG(name.left(slash), u"config"_s, false, 128)));
            });
            // The first match ends the search even if it gave no picture; the built-in one then
            // steps in below.
            break;
        }
    }
    if (image->pixmap().isNull())
        image->setPixmap(QPixmap::fromImage(ProgramWelcomePicture(128)));
    layout->addWidget(image);
    lblWelcome = new QLabel(TranslateText("Welcome to the %s configuration utility!").replace(u"%s"_s, u"Sendalon"_s), sheet);
    lblWelcome->setObjectName(u"lblWelcome"_s);
    lblWelcome->setAlignment(Qt::AlignCenter);
    QFont font = lblWelcome->font();
    font.setBold(true);
    font.setPointSize(10);
    lblWelcome->setFont(font);
    layout->addWidget(lblWelcome);
    layout->addStretch(2);
    return sheet;
}

// Makes the sheet of the "Playlists" node. Its count box is the source for the number of
// playlists: the tree, the routing targets and the save all ask the box, and no record holds a
// copy.
QWidget* TConfigForm::CreatePlaylistsSheet()
{
    auto* sheet = new QWidget(pcConfig);
    sheet->setObjectName(u"tsPlaylists"_s);
    auto* layout = new QVBoxLayout(sheet);
    auto* form = new QFormLayout();
    // Zero playlists is a valid choice; the root node then simply has no children.
    nbPlaylistCount = NewProgramSpin(sheet, u"nbPlaylistCount"_s, 0, kConfigMaxPlaylists);
    form->addRow(TranslateText("Number of playlists:"), nbPlaylistCount);
    layout->addLayout(form);
    auto* hint = new QLabel(TranslateText("Choose a playlist from the menu tree to configure it."), sheet);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    layout->addStretch(1);
    QObject::connect(nbPlaylistCount, &QSpinBox::valueChanged, this,
                     [this](int iValue) { GuiGuarded("Configuration", [&] { PlaylistCountChanged(iValue); }); });
    return sheet;
}

// Makes the one sheet that serves all playlists. ShowPlaylist fills it for the selected node, and
// fCurrentPlaylist says which record its edits belong to.
QWidget* TConfigForm::CreatePlaylistSheet()
{
    auto* sheet = new QWidget(pcConfig);
    sheet->setObjectName(u"tsPlaylist"_s);
    auto* layout = new QVBoxLayout(sheet);
    auto* tabs = new QTabWidget(sheet);
    layout->addWidget(tabs);

    auto* general = new QWidget(tabs);
    auto* generalForm = new QFormLayout(general);
    // The minimum of 1 matches the lower limit applied when the count is read.
    udPlayerCount = NewProgramSpin(general, u"udPlayerCount"_s, 1, kConfigMaxPlayers);
    generalForm->addRow(TranslateText("Player count:"), udPlayerCount);
    udPlaylistMaxHistoryCount = NewProgramSpin(general, u"udPlaylistMaxHistoryCount"_s, 0, 10000);
    generalForm->addRow(TranslateText("Number of items to keep in the playlist history:"), udPlaylistMaxHistoryCount);
    udPlaylistPrebufferCount = NewProgramSpin(general, u"udPlaylistPrebufferCount"_s, 0, 10000);
    generalForm->addRow(TranslateText("Number of prebuffered items:"), udPlaylistPrebufferCount);
    tabs->addTab(general, TranslateText("General"));

    clbPlaybackControlOptions
        = NewCheckList<TPlaybackControlOption>(tabs, u"clbPlaybackControlOptions"_s, TPlaybackControlOptions::All());
    tabs->addTab(clbPlaybackControlOptions, TranslateText("Options"));
    clbPlaylistGUIOptions = NewCheckList<TPlaylistGUIOption>(tabs, u"clbPlaylistGUIOptions"_s, TPlaylistGUIOptions::All());
    tabs->addTab(clbPlaylistGUIOptions, TranslateText("GUI Options"));
    clbControlBarOptions = NewCheckList<TControlBarOption>(tabs, u"clbControlBarOptions"_s, TControlBarOptions::All());
    tabs->addTab(clbControlBarOptions, TranslateText("Control Bar"));
    clbPlaylistProgressBarOptions = NewCheckList<TProgressBarOption>(tabs, u"clbPlaylistProgressBarOptions"_s,
                                                                     OfferedProgressBarOptions());
    tabs->addTab(clbPlaylistProgressBarOptions, TranslateText("Progress Bar"));

    auto* display = new QWidget(tabs);
    auto* displayForm = new QFormLayout(display);
    cbTimeFormatDuration = NewProgramTimeFormatBox(display, u"cbTimeFormatDuration"_s);
    displayForm->addRow(TranslateText("Duration:"), cbTimeFormatDuration);
    cbTimeFormatRamp = NewProgramTimeFormatBox(display, u"cbTimeFormatRamp"_s);
    displayForm->addRow(TranslateText("Ramp:"), cbTimeFormatRamp);
    cbTimeFormatRampOverlay = NewProgramTimeFormatBox(display, u"cbTimeFormatRampOverlay"_s);
    displayForm->addRow(TranslateText("Ramp Overlay:"), cbTimeFormatRampOverlay);
    cbTimeFormatEOFWarningOverlay = NewProgramTimeFormatBox(display, u"cbTimeFormatEOFWarningOverlay"_s);
    displayForm->addRow(TranslateText("EOF Warning Overlay:"), cbTimeFormatEOFWarningOverlay);
    memPlaylistAutoCommentFormat = new QPlainTextEdit(display);
    memPlaylistAutoCommentFormat->setObjectName(u"memPlaylistAutoCommentFormat"_s);
    displayForm->addRow(TranslateText("Auto Comment"), memPlaylistAutoCommentFormat);
    tabs->addTab(display, TranslateText("Display"));

    // One handler serves nearly all the controls: any change copies the whole sheet into the
    // record, so a new control needs its connection here, its line in ShowPlaylist and its line in
    // TakePlaylistEdits.
    const auto take = [this] { GuiGuarded("Configuration", [this] { TakePlaylistEdits(); }); };
    for (QListWidget* list : {clbPlaybackControlOptions, clbPlaylistGUIOptions, clbControlBarOptions, clbPlaylistProgressBarOptions})
        QObject::connect(list, &QListWidget::itemChanged, this, take);
    for (QSpinBox* spin : {udPlaylistMaxHistoryCount, udPlaylistPrebufferCount})
        QObject::connect(spin, &QSpinBox::valueChanged, this, take);
    for (QComboBox* box : {cbTimeFormatDuration, cbTimeFormatRamp, cbTimeFormatRampOverlay, cbTimeFormatEOFWarningOverlay})
        QObject::connect(box, &QComboBox::currentTextChanged, this, take);
    QObject::connect(memPlaylistAutoCommentFormat, &QPlainTextEdit::textChanged, this, take);
    // The player count goes its own way, because a change also alters the tree and the routing
    // targets.
    QObject::connect(udPlayerCount, &QSpinBox::valueChanged, this,
                     [this](int iValue) { GuiGuarded("Configuration", [&] { PlayerCountChanged(iValue); }); });
    return sheet;
}

// Makes the one sheet that serves all players of all playlists; fCurrentPlaylist and
// fCurrentPlayer together name the record shown on it.
QWidget* TConfigForm::CreatePlayerSheet()
{
    auto* sheet = new QWidget(pcConfig);
    sheet->setObjectName(u"tsPlayer"_s);
    auto* layout = new QVBoxLayout(sheet);
    auto* tabs = new QTabWidget(sheet);
    layout->addWidget(tabs);

    auto* general = new QWidget(tabs);
    auto* form = new QFormLayout(general);
    edPlayerName = new QLineEdit(general);
    edPlayerName->setObjectName(u"edPlayerName"_s);
    form->addRow(TranslateText("Caption:"), edPlayerName);
    cbPlayerDisplayMode = new QComboBox(general);
    cbPlayerDisplayMode->setObjectName(u"cbPlayerDisplayMode"_s);
    // Each entry carries its ordinal as data, and ShowPlayer and TakePlayerEdits go by that data,
    // not by the position in the box.
    for (int ordinal = 0; ordinal < EnumValueCount<TPlayerDisplayMode>; ++ordinal)
        cbPlayerDisplayMode->addItem(TEnum<TPlayerDisplayMode>::ToCaption(TPlayerDisplayMode(ordinal)), ordinal);
    form->addRow(TranslateText("Default time display mode:"), cbPlayerDisplayMode);
    auto* eofRow = new QHBoxLayout();
    udPlayerEOFWarning = NewProgramSpin(general, u"udPlayerEOFWarning"_s, 0, 1000);
    eofRow->addWidget(udPlayerEOFWarning);
    eofRow->addWidget(new QLabel(TranslateText("seconds before reaching EOF"), general));
    eofRow->addStretch(1);
    form->addRow(TranslateText("EOF warning:"), eofRow);
    cbPlayerClickCommand = new QComboBox(general);
    cbPlayerClickCommand->setObjectName(u"cbPlayerClickCommand"_s);
    // pcPausePauseStop is not offered, so the entries after it sit one row above their ordinal;
    // the stored ordinal keeps them right. A record that holds this command shows an empty box.
    for (int ordinal = 0; ordinal < EnumValueCount<TPlayerCommand>; ++ordinal)
        if (TPlayerCommand(ordinal) != pcPausePauseStop)
            cbPlayerClickCommand->addItem(PlayerCommandToText(TPlayerCommand(ordinal)), ordinal);
    form->addRow(TranslateText("Command when clicked:"), cbPlayerClickCommand);
    auto* colorRow = new QHBoxLayout();
    edPlayerColor = new QLineEdit(general);
    edPlayerColor->setObjectName(u"edPlayerColor"_s);
    shPlayerColor = new QToolButton(general);
    shPlayerColor->setObjectName(u"shPlayerColor"_s);
    // Disabled because it only displays the colour; the choice is made with the text or the button
    // beside it.
    shPlayerColor->setEnabled(false);
    shPlayerColor->setAutoRaise(false);
    btnPlayerColor = new QPushButton(TranslateText("Select..."), general);
    btnPlayerColor->setObjectName(u"btnPlayerColor"_s);
    colorRow->addWidget(edPlayerColor, 1);
    colorRow->addWidget(shPlayerColor);
    colorRow->addWidget(btnPlayerColor);
    form->addRow(TranslateText("Color:"), colorRow);
    auto* fadeRow = new QHBoxLayout();
    udPlayerFadeDuration = NewProgramSpin(general, u"udPlayerFadeDuration"_s, 0, 20000);
    fadeRow->addWidget(udPlayerFadeDuration);
    fadeRow->addWidget(new QLabel(TranslateText("(0 = default)"), general));
    fadeRow->addStretch(1);
    form->addRow(TranslateText("Fade duration (ms):"), fadeRow);
    cbPlayerTimeFormatRemain = NewProgramTimeFormatBox(general, u"cbPlayerTimeFormatRemain"_s);
    cbPlayerTimeFormatElapsed = NewProgramTimeFormatBox(general, u"cbPlayerTimeFormatElapsed"_s);
    cbPlayerTimeFormatRamp = NewProgramTimeFormatBox(general, u"cbPlayerTimeFormatRamp"_s);
    form->addRow(new QLabel(TranslateText("Time Formats"), general));
    form->addRow(TranslateText("Remaining time:"), cbPlayerTimeFormatRemain);
    form->addRow(TranslateText("Elapsed time:"), cbPlayerTimeFormatElapsed);
    form->addRow(TranslateText("Ramp:"), cbPlayerTimeFormatRamp);
    tabs->addTab(general, TranslateText("General"));

    clbPlayerControlOptions
        = NewCheckList<TPlayerControlOption>(tabs, u"clbPlayerControlOptions"_s, TPlayerControlOptions::All());
    tabs->addTab(clbPlayerControlOptions, TranslateText("Options"));
    clbPlayerOptions = NewCheckList<TPlayerOption>(tabs, u"clbPlayerOptions"_s, OfferedPlayerOptions());
    tabs->addTab(clbPlayerOptions, TranslateText("GUI Options"));
    clbPlayerButtons = NewCheckList<TPlayerButton>(tabs, u"clbPlayerButtons"_s, TPlayerButtons::All());
    tabs->addTab(clbPlayerButtons, TranslateText("Buttons"));
    clbPlayerProgressBarOptions
        = NewCheckList<TProgressBarOption>(tabs, u"clbPlayerProgressBarOptions"_s, OfferedProgressBarOptions());
    tabs->addTab(clbPlayerProgressBarOptions, TranslateText("Progress Bar"));
    clbPlayerWaveformOptions = NewCheckList<TWaveformOption>(tabs, u"clbPlayerWaveformOptions"_s, OfferedWaveformOptions());
    tabs->addTab(clbPlayerWaveformOptions, TranslateText("Waveform"));
    clbPlayerPeakmeterOptions
        = NewCheckList<TPeakmeterOption>(tabs, u"clbPlayerPeakmeterOptions"_s, TPeakmeterOptions::All());
    tabs->addTab(clbPlayerPeakmeterOptions, TranslateText("Peakmeter"));

    auto* types = new QWidget(tabs);
    auto* typesLayout = new QVBoxLayout(types);
    typesLayout->addWidget(new QLabel(TranslateText("Only auto-load items of the following types:"), types));
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    // Captions for the item types can come from the configuration. With no configuration the map
    // is empty and no custom captions are passed on to the list.
    const TCustomEnumCaptions captions = config ? TEnumSet<TPlaylistItemTypes>::ReadCustomCaptions([&](const QString& iKey) {
        return config->ReadString(kProgramGuiPart, u"PlaylistItemTypeCaptions"_s, iKey, {});
    })
                                                : TCustomEnumCaptions();
    clbPlayerItemTypes = NewCheckList<TPlaylistItemType>(types, u"clbPlayerItemTypes"_s, TPlaylistItemTypes::All(), captions);
    typesLayout->addWidget(clbPlayerItemTypes);
    tabs->addTab(types, TranslateText("Item Types"));

    // Like the playlist sheet, any change copies the whole sheet into the current player's record.
    // The colour is the exception and has its own handler.
    const auto take = [this] { GuiGuarded("Configuration", [this] { TakePlayerEdits(); }); };
    for (QListWidget* list : {clbPlayerControlOptions, clbPlayerOptions, clbPlayerButtons, clbPlayerProgressBarOptions,
                              clbPlayerWaveformOptions, clbPlayerPeakmeterOptions, clbPlayerItemTypes})
        QObject::connect(list, &QListWidget::itemChanged, this, take);
    for (QSpinBox* spin : {udPlayerEOFWarning, udPlayerFadeDuration})
        QObject::connect(spin, &QSpinBox::valueChanged, this, take);
    // The format boxes are editable and report their text; the two boxes after them offer fixed
    // entries and report the index.
    for (QComboBox* box : {cbPlayerTimeFormatRemain, cbPlayerTimeFormatElapsed, cbPlayerTimeFormatRamp})
        QObject::connect(box, &QComboBox::currentTextChanged, this, take);
    for (QComboBox* box : {cbPlayerDisplayMode, cbPlayerClickCommand})
        QObject::connect(box, &QComboBox::currentIndexChanged, this, take);
    QObject::connect(edPlayerName, &QLineEdit::textChanged, this, take);
    // Separate from the common handler because the swatch must follow the text too, even while the
    // sheet is being filled and no record may be changed.
    QObject::connect(edPlayerColor, &QLineEdit::textChanged, this,
                     [this](const QString& iText) { GuiGuarded("Configuration", [&] { PlayerColorEdited(iText); }); });
    QObject::connect(btnPlayerColor, &QPushButton::clicked, this,
                     [this] { GuiGuarded("Configuration", [this] { SelectPlayerColor(); }); });
    return sheet;
}

// Adds a page for each registered adapter behind the fixed sheets and hangs its node into the tree
// at the adapter's path.
void TConfigForm::CreateModulePages()
{
    const QList<Ref<IConfigPageAdapter>> adapters = GetConfigPageAdapters(Instance());
    for (const Ref<IConfigPageAdapter>& adapter : adapters) {
        // Every page, whatever it says about the running program: nothing runs here.
        TBaseConfigPageForm* page = adapter->CreatePage(pcConfig, Instance(), false, SkinManager());
        page->SetOnChange([this](TBaseConfigPageForm* iPage) { PageChanged(iPage); });
        // The stack hands out the index, and the node added below carries it, so TreeChanged can
        // show module pages without knowing them.
        const int index = pcConfig->addWidget(page);
        // fPages and fPaths run side by side: entry i of one belongs to entry i of the other.
        // PageAt depends on that, so both must grow together.
        fPages.push_back(page);
        fPaths.push_back(adapter->GetConfigPath());
        AddConfigPageNode(tvMenu, adapter->GetConfigPath(), index);
    }
}

void TConfigForm::PruneEmptyNodes()
{
    // A group whose pages all went is removed, and then perhaps its own parent.
    bool removed = true;
    // The walk starts over after each removal, since deleting a node can leave its parent empty.
    // With group A holding only the empty group B, the first pass removes B, the second removes A,
    // and the third finds nothing and ends the loop.
    while (removed) {
        removed = false;
        for (QTreeWidgetItemIterator it(tvMenu); *it; ++it) {
            QTreeWidgetItem* node = *it;
            // A negative index marks a node without a page of its own. Nodes with a page stay even
            // when they have no children, such as "Playlists" with a count of 0.
            if (node->childCount() == 0 && node->data(0, kConfigPageIndexRole).toInt() < 0) {
                delete node;
                removed = true;
                break;
            }
        }
    }
}

// The nodes are created in record order, so the child's position equals the playlist's number. A
// number outside the present count gives null.
QTreeWidgetItem* TConfigForm::PlaylistNode(int iPlaylist) const
{
    return fPlaylistRootNode && iPlaylist >= 0 && iPlaylist < fPlaylistRootNode->childCount()
               ? fPlaylistRootNode->child(iPlaylist)
               : nullptr;
}

// Null also when the playlist itself has no node, so callers need just the one test.
QTreeWidgetItem* TConfigForm::PlayerNode(int iPlaylist, int iPlayer) const
{
    QTreeWidgetItem* playlist = PlaylistNode(iPlaylist);
    return playlist && iPlayer >= 0 && iPlayer < playlist->childCount() ? playlist->child(iPlayer) : nullptr;
}

// Finds a module page by its exact configuration path; an unknown path gives null. The fixed
// sheets are not in this list.
TBaseConfigPageForm* TConfigForm::PageAt(const QString& iPath) const
{
    const qsizetype index = fPaths.indexOf(iPath);
    return index >= 0 ? fPages[index] : nullptr;
}

void TConfigForm::SelectNode(QTreeWidgetItem* iNode)
{
    // The tree reports only a change of the current node. Selecting the node that is already
    // current would do nothing, so its page is brought up by a direct call.
    if (tvMenu->currentItem() == iNode)
        TreeChanged(iNode);
    else
        tvMenu->setCurrentItem(iNode);
}

// Makes the playlist and player nodes afresh from the count box and the records. The records
// themselves are not touched, so lowering the count and raising it again in the same session
// brings the earlier edits back.
void TConfigForm::RebuildPlaylistNodes()
{
    // True when the current node is a playlist (its parent is the root) or a player (its
    // grandparent is the root), which means it is about to be deleted.
    const bool wasCurrent = tvMenu->currentItem() && tvMenu->currentItem()->parent()
                            && (tvMenu->currentItem()->parent() == fPlaylistRootNode
                                || tvMenu->currentItem()->parent()->parent() == fPlaylistRootNode);
    // The selection moves to the root before its children go. Once the tree is connected, this
    // also switches away from a sheet whose record may no longer be counted.
    if (wasCurrent)
        tvMenu->setCurrentItem(fPlaylistRootNode);
    // takeChildren only detaches the nodes and passes ownership to the caller, so they have to be
    // deleted here.
    qDeleteAll(fPlaylistRootNode->takeChildren());
    // The box's range ends at kConfigMaxPlaylists, which keeps p within the record arrays.
    for (int p = 0; p < nbPlaylistCount->value(); ++p) {
        auto* node = new QTreeWidgetItem(fPlaylistRootNode, QStringList{ProgramNumberedText("Playlist %d", p + 1)});
        node->setData(0, kConfigPageIndexRole, int(kPlaylistPage));
        node->setData(0, kProgramRecordRole, p);
        RebuildPlayerNodes(node, p);
    }
    fPlaylistRootNode->setExpanded(true);
}

// Replaces the player nodes under one playlist and leaves the playlist's own node in place, so a
// playlist that is selected while its count changes stays selected.
void TConfigForm::RebuildPlayerNodes(QTreeWidgetItem* iPlaylistNode, int iPlaylist)
{
    qDeleteAll(iPlaylistNode->takeChildren());
    for (int j = 0; j < fPlaylistConfig[iPlaylist].PlayerCount; ++j) {
        auto* node = new QTreeWidgetItem(iPlaylistNode, QStringList{ProgramNumberedText("Player %d", j + 1)});
        node->setData(0, kConfigPageIndexRole, int(kPlayerPage));
        node->setData(0, kProgramRecordRole, j);
    }
    iPlaylistNode->setExpanded(true);
}

// Declares the players as they stand in the window, saved or not, so that the module pages can
// work with players that were just added. Does nothing when the instance has no playback routing.
void TConfigForm::RebuildRoutingTargets()
{
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    if (!instance || !instance->GetPlaybackRouting())
        return;
    TPlayoutConfig config;
    config.PlaybackControlCount = nbPlaylistCount->value();
    // Bounded by both the record array and the array in TPlayoutConfig, whichever is shorter.
    for (int p = 0; p < kConfigMaxPlaylists && p < int(config.PlayerCount.size()); ++p)
        config.PlayerCount[std::size_t(p)] = fPlaylistConfig[p].PlayerCount;
    DeclarePlayerRoutingNodes(instance->GetPlaybackRouting(), config);
    // The pages are told after the new nodes are declared. During construction the list is still
    // empty, because the pages are made later.
    for (TBaseConfigPageForm* page : fPages)
        page->InstanceChanged();
}

void TConfigForm::TreeChanged(QTreeWidgetItem* iNode)
{
    if (!iNode)
        return;
    const int index = iNode->data(0, kConfigPageIndexRole).toInt();
    // The playlist and player sheets are filled before they are brought to the front. A player's
    // node knows only its number within the playlist; the playlist's number comes from the parent
    // node.
    if (index == kPlaylistPage)
        ShowPlaylist(iNode->data(0, kProgramRecordRole).toInt());
    else if (index == kPlayerPage && iNode->parent())
        ShowPlayer(iNode->parent()->data(0, kProgramRecordRole).toInt(), iNode->data(0, kProgramRecordRole).toInt());
    // A group node without a page has a negative index: the page shown stays, and the node is only
    // expanded.
    if (index >= 0 && index < pcConfig->count())
        pcConfig->setCurrentIndex(index);
    iNode->setExpanded(true);
}

// Fills the shared sheet from the playlist's record and makes it the target of later edits.
void TConfigForm::ShowPlaylist(int iPlaylist)
{
    fCurrentPlaylist = iPlaylist;
    const TPlaylistConfigRecord& r = fPlaylistConfig[iPlaylist];
    // The setters below emit the same signals as the user's edits. Without the flag, the first of
    // them would run TakePlaylistEdits and overwrite the rest of this record with the values still
    // shown for the previous playlist.
    fLoading = true;
    udPlayerCount->setValue(r.PlayerCount);
    udPlaylistMaxHistoryCount->setValue(r.MaxHistoryCount);
    udPlaylistPrebufferCount->setValue(r.PrebufferCount);
    ShowSet(clbPlaybackControlOptions, r.PlaybackControlOptions);
    ShowSet(clbPlaylistGUIOptions, r.GUIOptions);
    ShowSet(clbControlBarOptions, r.ControlBarOptions);
    ShowSet(clbPlaylistProgressBarOptions, r.ProgressBarOptions);
    cbTimeFormatDuration->setEditText(r.TimeFormatDuration);
    cbTimeFormatRamp->setEditText(r.TimeFormatRamp);
    cbTimeFormatRampOverlay->setEditText(r.TimeFormatRampOverlay);
    cbTimeFormatEOFWarningOverlay->setEditText(r.TimeFormatEOFWarningOverlay);
    memPlaylistAutoCommentFormat->setPlainText(r.AutoCommentFormat);
    fLoading = false;
}

// Fills the shared player sheet in the same guarded way as ShowPlaylist, and sets both current
// numbers, since a player can be selected without its playlist having been selected first.
void TConfigForm::ShowPlayer(int iPlaylist, int iPlayer)
{
    fCurrentPlaylist = iPlaylist;
    fCurrentPlayer = iPlayer;
    const TPlayerConfigRecord& r = fPlayerConfig[iPlaylist][iPlayer];
    fLoading = true;
    edPlayerName->setText(r.Name);
    cbPlayerDisplayMode->setCurrentIndex(cbPlayerDisplayMode->findData(int(r.DisplayMode)));
    udPlayerEOFWarning->setValue(r.EOFWarning);
    // A command that is not in the box gives index -1 and an empty box; TakePlayerEdits then
    // leaves the record's command as it is.
    cbPlayerClickCommand->setCurrentIndex(cbPlayerClickCommand->findData(int(r.ClickCommand)));
    edPlayerColor->setText(r.Color);
    // Called directly because setText emits nothing when the text stays the same, as when going
    // from one "Red" player to another. With fLoading set it refreshes the swatch only.
    PlayerColorEdited(r.Color);
    udPlayerFadeDuration->setValue(r.FadeDuration);
    cbPlayerTimeFormatRemain->setEditText(r.TimeFormatRemain);
    cbPlayerTimeFormatElapsed->setEditText(r.TimeFormatElapsed);
    cbPlayerTimeFormatRamp->setEditText(r.TimeFormatRamp);
    ShowSet(clbPlayerControlOptions, r.PlayerControlOptions);
    ShowSet(clbPlayerOptions, r.PlayerOptions);
    ShowSet(clbPlayerButtons, r.Buttons);
    ShowSet(clbPlayerProgressBarOptions, r.ProgressBarOptions);
    ShowSet(clbPlayerWaveformOptions, r.WaveformOptions);
    ShowSet(clbPlayerPeakmeterOptions, r.PeakmeterOptions);
    // No item type chosen means every type.
    ShowSet(clbPlayerItemTypes, r.AutoLoadItemTypes.IsEmpty() ? TPlaylistItemTypes::All() : r.AutoLoadItemTypes);
    fLoading = false;
}

// Copies the sheet into the current playlist's record. It does nothing while a sheet is being
// filled or before a playlist has been shown. PlayerCount is left out, as PlayerCountChanged
// stores it.
void TConfigForm::TakePlaylistEdits()
{
    if (fLoading || fCurrentPlaylist < 0)
        return;
    TPlaylistConfigRecord& r = fPlaylistConfig[fCurrentPlaylist];
    r.MaxHistoryCount = udPlaylistMaxHistoryCount->value();
    r.PrebufferCount = udPlaylistPrebufferCount->value();
    TakeSet(clbPlaybackControlOptions, r.PlaybackControlOptions);
    TakeSet(clbPlaylistGUIOptions, r.GUIOptions);
    TakeSet(clbControlBarOptions, r.ControlBarOptions);
    TakeSet(clbPlaylistProgressBarOptions, r.ProgressBarOptions);
    r.TimeFormatDuration = cbTimeFormatDuration->currentText();
    r.TimeFormatRamp = cbTimeFormatRamp->currentText();
    r.TimeFormatRampOverlay = cbTimeFormatRampOverlay->currentText();
    r.TimeFormatEOFWarningOverlay = cbTimeFormatEOFWarningOverlay->currentText();
    r.AutoCommentFormat = memPlaylistAutoCommentFormat->toPlainText();
}

// Copies the sheet into the current player's record, except for the colour, which
// PlayerColorEdited stores.
void TConfigForm::TakePlayerEdits()
{
    if (fLoading || fCurrentPlaylist < 0 || fCurrentPlayer < 0)
        return;
    TPlayerConfigRecord& r = fPlayerConfig[fCurrentPlaylist][fCurrentPlayer];
    r.Name = edPlayerName->text();
    // With no entry selected there is no ordinal to read, so the record keeps its value; the
    // command below is treated the same way.
    if (cbPlayerDisplayMode->currentIndex() >= 0)
        r.DisplayMode = TPlayerDisplayMode(cbPlayerDisplayMode->currentData().toInt());
    if (cbPlayerClickCommand->currentIndex() >= 0)
        r.ClickCommand = TPlayerCommand(cbPlayerClickCommand->currentData().toInt());
    r.EOFWarning = udPlayerEOFWarning->value();
    r.FadeDuration = udPlayerFadeDuration->value();
    r.TimeFormatRemain = cbPlayerTimeFormatRemain->currentText();
    r.TimeFormatElapsed = cbPlayerTimeFormatElapsed->currentText();
    r.TimeFormatRamp = cbPlayerTimeFormatRamp->currentText();
    TakeSet(clbPlayerControlOptions, r.PlayerControlOptions);
    TakeSet(clbPlayerOptions, r.PlayerOptions);
    TakeSet(clbPlayerButtons, r.Buttons);
    TakeSet(clbPlayerProgressBarOptions, r.ProgressBarOptions);
    TakeSet(clbPlayerWaveformOptions, r.WaveformOptions);
    TakeSet(clbPlayerPeakmeterOptions, r.PeakmeterOptions);
    // A fully ticked list gives the full set and an empty list gives the empty set.
    // WritePlayerConfig stores both as an empty text, so both mean every type.
    TakeSet(clbPlayerItemTypes, r.AutoLoadItemTypes);
}

void TConfigForm::PlaylistCountChanged(int iValue)
{
    Q_UNUSED(iValue);
    // The value read at creation builds the nodes itself.
    if (fLoading || fPlaylistRootNode == nullptr)
        return;
    // The nodes come first, then the routing targets; both read the new count from the box.
    RebuildPlaylistNodes();
    RebuildRoutingTargets();
}

// Stores the new count and brings the tree and the routing in line with it. The record must be set
// first, because the two rebuilding calls read the count from there.
void TConfigForm::PlayerCountChanged(int iValue)
{
    if (fLoading || fCurrentPlaylist < 0)
        return;
    fPlaylistConfig[fCurrentPlaylist].PlayerCount = iValue;
    if (QTreeWidgetItem* node = PlaylistNode(fCurrentPlaylist))
        RebuildPlayerNodes(node, fCurrentPlaylist);
    RebuildRoutingTargets();
}

// Serves typed text, a colour chosen in the dialog and the filling of the sheet. The text is
// stored as typed, and the record is written only outside loading.
void TConfigForm::PlayerColorEdited(const QString& iText)
{
    if (!fLoading && fCurrentPlaylist >= 0 && fCurrentPlayer >= 0)
        fPlayerConfig[fCurrentPlaylist][fCurrentPlayer].Color = iText;
    const TColor color = ResolveColor(SkinManager(), TColorConfig(iText));
    QPalette palette = shPlayerColor->palette();
    // When the text resolves to no colour, the swatch takes the window background and so looks
    // empty.
    palette.setColor(QPalette::Button, color == clNone ? palette.color(QPalette::Window) : ToQColor(color));
    shPlayerColor->setPalette(palette);
    shPlayerColor->setAutoFillBackground(true);
}

// Opens the colour dialog on the present text. The result goes back through the text field, whose
// change signal makes PlayerColorEdited update the record and the swatch; on Cancel nothing is
// touched.
void TConfigForm::SelectPlayerColor()
{
    TColorConfig color(edPlayerColor->text());
    if (ShowEditColorConfigDialog(color, SkinManager(), this))
        edPlayerColor->setText(color.ToString());
}

// CreateModulePages hands this to every module page as its change handler. It closes through
// CloseForm, so no question is asked and no record is written.
void TConfigForm::PageChanged(TBaseConfigPageForm* iPage)
{
    Q_UNUSED(iPage);
    // The files on disk were just replaced (a restored backup): nothing here may be written over
    // them, and the program has to be started again.
    CloseForm();
}

// Writes in a fixed order: the playlist count, the counted records, the module pages, then the
// flush. Without a configuration it does nothing and the window stays open.
void TConfigForm::SaveClick()
{
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config)
        return;
    const int playlists = nbPlaylistCount->value();
    config->WriteInteger(kProgramMainPart, u"General"_s, u"PlaylistCount"_s, playlists);
    // Only playlists and players within the present counts are written. Going from 3 playlists to
    // 2 leaves the stored values of the third as they were, and they show up again if the count is
    // raised later.
    for (int p = 0; p < playlists; ++p) {
        WritePlaylistConfig(config, p, fPlaylistConfig[p]);
        for (int j = 0; j < fPlaylistConfig[p].PlayerCount; ++j)
            WritePlayerConfig(config, p, j, fPlayerConfig[p][j]);
    }
    // Each page applies its controls before it saves, so that what it saves is what it shows.
    // Errors go to fShowError if one is set, otherwise to the usual message box.
    const bool saved = RunOnConfigPages(
        Instance(), u"Configuration"_s, fPages, fPaths, "Save",
        [](TBaseConfigPageForm* iPage) {
            iPage->ApplySettings();
            iPage->SaveSettings();
        },
        fShowError ? fShowError : std::function<void(const QString&)>(ShowErrorMessage));
    // If a page could not be saved, the window stays open with the edits still in it, and the
    // flush below is not reached.
    if (!saved)
        return;
    // Flushed after the pages, so that what they wrote to the configuration is included.
    config->Flush();
    CloseForm();
}

// Serves both the Cancel button and the close box. The second argument makes No the default
// answer, so a hasty Enter does not throw the edits away.
void TConfigForm::CancelClick()
{
    if (Ask(TranslateText("Discard all changes and close?"), false))
        CloseForm();
}

// A set fAsk answers in place of the message box, which lets the window run without anybody at the
// screen.
bool TConfigForm::Ask(const QString& iText, bool iDefaultYes)
{
    return fAsk ? fAsk(iText, iDefaultYes) : ConfirmYesNo(iText, iDefaultYes);
}

// Closes the window for an outside reason, which goes to the log, and drops unsaved edits. Unlike
// CancelClick it never waits for an answer.
void TConfigForm::CloseWithoutQuestions(const QString& iReason)
{
    if (ISystemLog* log = Instance()->GetSystemLog())
        log->Log(lcInfo, iReason + QStringLiteral("; the configuration program closes without saving"));
    // A question or dialog left open would hold the program until somebody answers it, and nobody
    // may be there: each is cancelled, the innermost first. They go before the window, so that
    // the window is the last one to close and the program ends with it.
    fClosed = true;
    // The flag is set before this call because a closeEvent may be waiting in CancelClick for one
    // of these answers. When it resumes, it must find the flag set, or it would refuse the close.
    CancelOpenQuestions();
    CloseForm();
}

// The one way to close without a question: the flag must be set before close(), since closeEvent
// reads it.
void TConfigForm::CloseForm()
{
    fClosed = true;
    close();
}

void TConfigForm::showEvent(QShowEvent* iEvent)
{
    TBaseInstanceForm::showEvent(iEvent);
    // A window can be shown more than once; later shows leave the focus where the user had it.
    if (!fFirstShow)
        return;
    fFirstShow = false;
    tvMenu->setFocus();
}

void TConfigForm::closeEvent(QCloseEvent* iEvent)
{
    // The close box asks like Cancel.
    if (!fClosed) {
        // On Yes, CancelClick calls CloseForm, which sets fClosed from inside this event. That is
        // why the flag is tested a second time below.
        GuiGuarded("Configuration", [this] { CancelClick(); });
        // A close asked for from inside this event (Yes to the question, or a stop that came
        // while it was open) is not done again by Qt: this event is the one that closes.
        if (!fClosed) {
            // The answer was No, so the event is refused and the window stays open with all edits.
            iEvent->ignore();
            return;
        }
    }
    TBaseInstanceForm::closeEvent(iEvent);
}
