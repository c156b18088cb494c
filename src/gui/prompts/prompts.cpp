/*
 * Helpers for the windows that run a playlist, each working on its arguments alone with no state
 * kept between calls. A null instance, playlist, drop or item ends the call early. The on-air and
 * sign-in questions go through callbacks that fall back to real dialogs. Trouble is reported in
 * three ways: a log warning for a bad setting or icon, an error box for a failed sign-in, and an
 * exception for a cancelled sign-in or a container that cannot be created.
 */
#include "gui/prompts/prompts.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/model/update_object.h"
#include "classes/xml/strings.h"
#include "gui/dialogs/dialogs.h"
#include "gui/icons/icon_images.h"
#include "gui/dialogs/select_items.h"
#include "gui/skins/gui_log.h"
#include "playlist/kinds/container_like_intf.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtGui/QPainter>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;


int ShowErrorCheckResult(IPlaylist* iPlaylist, IProgressIndicator* iProgress)
{
    if (!iPlaylist)
        return 0;
    Ref<IStrings> messages = MakeRef<TStringsAdapter>();
    // The check needs a list to write its messages to, but only the count is used; the list is
    // dropped on return.
    const int errors = iPlaylist->ErrorCheck(messages.get(), iProgress);
    ShowInformation(errors > 0 ? TranslateText("Error check completed, %1 errors found").arg(errors)
                               : TranslateText("Error check completed, no errors found"));
    return errors;
}

bool ConfirmOnAirMode(TInstanceData* iInstance, bool iOnAir, std::function<bool(const QString&)> iAsk)
{
    if (!iInstance)
        return false;
    // Without this option the state is set at once, with no question, and the result is true.
    if (iInstance->GetOptions().Contains(goOnAirConfirmation)) {
        const QString question = iOnAir ? TranslateText("Enter ON AIR mode?") : TranslateText("Leave ON AIR mode?");
        const bool yes = iAsk ? iAsk(question) : ConfirmYesNo(question, true);
        if (!yes)
            return false;
    }
    iInstance->SetOnAir(iOnAir);
    return true;
}

void RequireUserTask(TInstanceData* iInstance, TUserTask iTask, TSignInAsker iAsk,
                     std::function<void(const QString&)> iShowError)
{
    if (!iInstance)
        return;
    if (!iAsk)
        iAsk = [](QString& ioUser, QString& oPassword) {
            // Nobody can answer without a display: that is a cancel, never an endless loop.
            if (!DialogsAreInteractive())
                return false;
            TSignInForm form;
            form.SetUser(ioUser);
            form.SetPassword(QString());
            if (form.exec() != QDialog::Accepted)
                return false;
            ioUser = form.User();
            oPassword = form.Password();
            return true;
        };
    if (!iShowError)
        iShowError = [](const QString& iText) { ShowErrorMessage(iText); };
    QString user = iInstance->GetUserName();
    // The right is tested again after each sign-in, so a user who signs in correctly but may not
    // do the task is simply asked again. The typed name carries over to the next round, while the
    // password starts empty each time. The cancel exception is thrown outside the try block, so
    // the handler for failed sign-ins cannot catch it.
    while (!iInstance->UserCanPerformTask(iTask)) {
        QString password;
        if (!iAsk(user, password))
            throw ESilentAbort(u"Sign-in cancelled"_s);
        try {
            iInstance->UserLogin(user, password);
        } catch (const std::exception& e) {
            iShowError(QString::fromUtf8(e.what()));
        }
    }
}

QStringList GetDroppedFiles(const QMimeData* iDrop)
{
    QStringList files;
    if (!iDrop || !iDrop->hasUrls())
        return files;
    for (const QUrl& url : iDrop->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString file = url.toLocalFile();
        // suffix() is the part after the last dot, so "show.mp3.dbx" gives ".DBX" and is left out,
        // while a name without a dot gives just "." and stays.
        const QString extension = u'.' + QFileInfo(file).suffix().toUpper();
        if (extension == u".DBX"_s || extension == u".QMD"_s)
            continue;
        files << file;
    }
    return files;
}

void ApplyDropShiftState(IInstanceData* iInstance, IPlaylist* iItems, Qt::KeyboardModifiers iModifiers)
{
    if (!iInstance || !iItems)
        return;
    // The fixed order gives each combination a single entry name: Ctrl and Shift held together
    // read "CtrlShift", whichever was pressed first.
    QString key;
    if (iModifiers.testFlag(Qt::ControlModifier))
        key += u"Ctrl"_s;
    if (iModifiers.testFlag(Qt::AltModifier))
        key += u"Alt"_s;
    if (iModifiers.testFlag(Qt::ShiftModifier))
        key += u"Shift"_s;
    if (key.isEmpty())
        return;
    const QString value = iInstance->GetConfig()->ReadString(u"gui"_s, u"ShiftStateItemTypes"_s, key, QString());
    if (!value.isEmpty()) {
        TPlaylistItemType type = pitUnknown;
        // A bad entry ends the call and leaves the items as they are; Shift with such an entry
        // does not fall through to making a container.
        if (!TEnum<TPlaylistItemType>::TryFromKey(value, type, true) || type == pitUnknown) {
            GuiLogWarning(u"ShiftStateItemTypes: unknown item type \"%1\" for %2"_s.arg(value, key));
            return;
        }
        TReadScope read(*iItems);
        for (int i = 0; i < iItems->GetCount(); ++i)
            if (const Ref<IPlaylistItem> item = iItems->GetItem(i))
                item->SetItemType(type);
        return;
    }
    if (key != u"Shift"_s || iItems->GetCount() == 0)
        return;
    IFactory* factory = FactoryOf(iInstance);
    const Ref<IContainerLikePlaylistItem> container
        = factory ? QueryRef<IContainerLikePlaylistItem>(factory->CreateObjectByClassID(IID_IPlaylistItem, u"Container"_s).get())
                  : Ref<IContainerLikePlaylistItem>();
    // Thrown before iItems has been touched, so the dropped items are still complete if no
    // container can be made.
    if (!container)
        throw Exception(u"Invalid class ID: Container"_s);
    container->SetTitle(TranslateText("Container"));
    // The container is filled from a clone, and before the clearing below: after Clear() there
    // would be nothing left in iItems to copy.
    const Ref<IPlaylist> copy = QueryRef<IPlaylist>(iItems->Clone().get());
    const Ref<IPlaylist> inner = container->GetPlaylist();
    for (int i = 0; i < copy->GetCount(); ++i)
        inner->Add(copy->GetItem(i).get());
    TUpdateScope update(*iItems);
    iItems->Clear();
    iItems->Add(container.get());
}

bool LoadItemIconImage(const QString& iIconFolder, QImage& oImage, IPlaylistItem* iItem, bool iGrayscale, int iSize,
                       const QByteArray& iFallback)
{
    if (!iItem)
        return false;
    try {
        // The fallback is used only when the item yields no bytes at all. Bytes that do not decode
        // as an image give false without trying it, and oImage is written only on success.
        QByteArray data = ReadItemIconBytes(iIconFolder, iItem);
        if (data.isEmpty())
            data = iFallback;
        const QImage image = IconImageFromBytes(data, iSize, iGrayscale);
        if (image.isNull())
            return false;
        oImage = image;
        return true;
    } catch (const std::exception& e) {
        GuiLogWarning(u"Item icon: %1"_s.arg(QString::fromUtf8(e.what())));
        return false;
    }
}

void CancelOpenQuestions()
{
    QWidget* previous = nullptr;
    // Each pass closes the active modal window, and the one beneath it then becomes active.
    // Meeting the same window twice in a row means it did not close, which ends the loop.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        // One that refuses to go (vetoes its close) must not keep us here.
        if (modal == previous)
            break;
        previous = modal;
        // reject() makes a waiting exec() return Rejected, so the code that opened the dialog goes
        // down its normal cancel path.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
}
