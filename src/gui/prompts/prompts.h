#pragma once
// The prompts and drop handling every window of the playout GUI shares: the error check of a
// playlist with its summary, the on-air confirmation, the sign-in loop in front of a guarded
// task, the files of a drop and what the held modifier keys make of dropped items, and the
// icon image of an item (its own icon data or file, else album art).
//
// GUI thread. Without a display the prompts take their default answers (see dialogs.h).
#include "classes/enums/enum_types.h"
#include "gui/icons/icon_images.h"  // LoadImageFromBytes
#include "gui/skins/gui_log.h"  // ESilentAbort

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

class IConfiguration;
class IInstanceData;
class IPlaylist;
class IPlaylistItem;
class IProgressIndicator;
class QImage;
class QMimeData;
class TInstanceData;

// Runs the playlist's error check and tells the result ("Error check completed, %d errors found"
// or "... no errors found"); the number of errors.
int ShowErrorCheckResult(IPlaylist* iPlaylist, IProgressIndicator* iProgress);

// Asks "Enter ON AIR mode?" / "Leave ON AIR mode?" (Yes the default) when the instance's options
// ask for a confirmation; false (nothing changed) on No, else sets the on-air state. iAsk
// replaces the message box (tests).
bool ConfirmOnAirMode(TInstanceData* iInstance, bool iOnAir, std::function<bool(const QString&)> iAsk = {});

// Asks for a user and password until one who may do the task has signed in: false from iAsk is
// Cancel. iAsk defaults to the sign-in dialog, iShowError (a failed sign-in) to an error box.
using TSignInAsker = std::function<bool(QString& ioUser, QString& oPassword)>;
// ESilentAbort (see gui_log.h) when the user cancels.
void RequireUserTask(TInstanceData* iInstance, SendalonTypes::TUserTask iTask, TSignInAsker iAsk = {},
                     std::function<void(const QString&)> iShowError = {});

// Cancels every open question or dialog, the innermost first (a dialog is rejected, any other
// modal window closed): at a stop asked for by a signal nobody may be there to answer them.
void CancelOpenQuestions();

// The local files of a drop, without side files (".dbx", ".qmd", any case).
QStringList GetDroppedFiles(const QMimeData* iDrop);
// With modifier keys held, what "gui" [ShiftStateItemTypes] says for them ("Ctrl", "Alt",
// "Shift" joined in that order) is set as the item type of every item; with Shift alone and no
// entry the items become one container titled "Container" holding copies of them.
void ApplyDropShiftState(IInstanceData* iInstance, IPlaylist* iItems, Qt::KeyboardModifiers iModifiers);

// The item's icon: its icon data, else its icon file (relative names against iIconFolder), else
// iFallback (album art); greyed when asked and fitted to an iSize square. False when none loads.
bool LoadItemIconImage(const QString& iIconFolder, QImage& oImage, IPlaylistItem* iItem, bool iGrayscale, int iSize,
                       const QByteArray& iFallback = {});
