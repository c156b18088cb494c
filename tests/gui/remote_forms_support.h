#pragma once
// What the tests of the remotes' dialogs share: a remote of the instance by position, a part of
// the configuration as the instance saved it, the dialog a remote gets, and the remotes page's
// "Configure" run on one row as an operator does, with the test acting on the modal dialog, and the
// answers to the modal dialogs a dialog opens in turn.
#include "../app/startup_instance.h"
#include "gui_shots.h"

#include "app/remote/remote_controller.h"
#include "gui/config/dialog_base.h"
#include "gui/config/list_tree.h"
#include "gui/config/page_base.h"
#include "gui/listpages/list_pages.h"

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QValidator>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace remoteformstest {

using startuptest::TStartupInstance;

inline Ref<IInterface> RemoteAt(TStartupInstance& iRun, int iIndex)
{
    Ref<IRemote> remote = iRun->GetRemoteController()->GetRemote(iIndex);
    return Ref<IInterface>(remote.get());
}

// The file of part iPart ("remote", "serial"...) after the configuration was flushed.
inline QByteArray SavedPart(TStartupInstance& iRun, const QString& iPart)
{
    iRun->GetConfig()->Flush();
    QFile file(iRun.Root() + QStringLiteral("config/") + iPart + QStringLiteral(".ini"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The dialog the factory picks for iObject, shown as a window of its own; null when none matches.
inline std::unique_ptr<TBaseConfigForm> OpenConfigForm(TStartupInstance& iRun, IInterface* iObject)
{
    Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(iRun.get(), iObject);
    if (!adapter)
        return nullptr;
    std::unique_ptr<TBaseConfigForm> form(adapter->CreateEmbeddedConfigForm(nullptr, iRun.get(), nullptr, iObject));
    form->SwitchEmbedded(false);
    return form;
}

inline void ShowAndShoot(QWidget* iForm, const QString& iName)
{
    iForm->show();
    QApplication::processEvents();
    guitest::SaveScreenshot(iForm, iName);
}

// The "Remote Control" page as the running program makes it, shown; null when it is not registered.
inline std::unique_ptr<TRemotesConfigPageForm> ShowRemotesPage(TStartupInstance& iRun)
{
    std::unique_ptr<TRemotesConfigPageForm> page;
    for (const Ref<IConfigPageAdapter>& adapter : GetConfigPageAdapters(iRun.get()))
        if (adapter->GetConfigPath() == QStringLiteral("Remote Control"))
            page.reset(dynamic_cast<TRemotesConfigPageForm*>(adapter->CreatePage(nullptr, iRun.get(), true, nullptr)));
    if (page) {
        page->resize(640, 420);
        page->show();
        QApplication::processEvents();
    }
    return page;
}

// Focuses row iRow of a list page (remotes, databases) and chooses "Configure"; once the modal dialog is up,
// iWork acts on it (and closes it). The class of the dialog that opened; null when none did.
inline const TClassInfo* ConfigureRow(TBaseListConfigPageForm* iPage, int iRow,
                                      const std::function<void(TBaseConfigForm*)>& iWork)
{
    TBaseListTreeView* tree = iPage->TreeView();
    const QModelIndex row = tree->model()->index(iRow, 0);
    tree->setCurrentIndex(row);
    tree->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const TClassInfo* opened = nullptr;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<TBaseConfigForm*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer.stop();
        opened = &dialog->GetClassInfo();
        iWork(dialog);
    });
    timer.start(10);
    iPage->ConfigureAction()->trigger();
    timer.stop();
    return opened;
}

// What iValidator makes of each typed text.
inline void ExpectValidation(const QValidator* iValidator,
                             const std::vector<std::pair<QString, QValidator::State>>& iCases)
{
    ASSERT_TRUE(iValidator);
    for (const auto& [typed, state] : iCases) {
        QString text = typed;
        int position = 0;
        EXPECT_EQ(iValidator->validate(text, position), state) << typed.toStdString();
    }
}

// Answers the modal dialogs that come up, one answer each, in order, while it lives; records the
// title (or a message box's text) of each.
class TModalAnswers {
public:
    using TAnswer = std::function<void(QWidget*)>;
    explicit TModalAnswers(std::deque<TAnswer> iAnswers) : fAnswers(std::move(iAnswers))
    {
        QObject::connect(&fTimer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == fLast || fAnswers.empty())
                return;
            fLast = modal;
            auto* box = qobject_cast<QMessageBox*>(modal);
            Seen << (box ? box->text() : modal->windowTitle());
            TAnswer answer = std::move(fAnswers.front());
            fAnswers.pop_front();
            answer(modal);
        });
        fTimer.start(10);
    }
    bool AllUsed() const { return fAnswers.empty(); }
    QStringList Seen;

private:
    std::deque<TAnswer> fAnswers;
    QPointer<QWidget> fLast;
    QTimer fTimer;
};

}  // namespace remoteformstest
