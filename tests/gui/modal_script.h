#pragma once
// Answers the modal windows that come up while a test runs, one step per window, in order: a step
// runs when the active modal window carries its title. What message boxes said is kept. Where a
// step's click opens another modal window, the click is queued (Click, or TClicks::Queued for
// Answer), so the script goes on answering. A test that goes wrong does not hang: whatever is
// still open after 20 seconds is closed.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QMessageBox>

#include <deque>
#include <functional>
#include <utility>

namespace guitest {

class TModalScript {
public:
    using TAction = std::function<void(QWidget* iWindow)>;
    // How Answer clicks a message box's button: at once, or queued.
    enum class TClicks { Direct, Queued };

    explicit TModalScript(TClicks iClicks = TClicks::Direct) : fClicks(iClicks)
    {
        fTimer.setInterval(5);
        QObject::connect(&fTimer, &QTimer::timeout, [this] { Tick(); });
        fTimer.start();
        QTimer::singleShot(20000, &fTimer, [] {
            while (QWidget* window = QApplication::activeModalWidget())
                window->close();
        });
    }

    TModalScript& Then(const QString& iTitle, TAction iAction)
    {
        fSteps.push_back({iTitle, std::move(iAction)});
        return *this;
    }
    // A message box of that title: its text is recorded, then the button is clicked.
    TModalScript& Answer(const QString& iTitle, QMessageBox::StandardButton iButton)
    {
        return Then(iTitle, [this, iButton](QWidget* iWindow) {
            auto* box = qobject_cast<QMessageBox*>(iWindow);
            ASSERT_NE(box, nullptr);
            fMessages << box->text();
            if (fClicks == TClicks::Queued)
                return Click(box->button(iButton));
            ASSERT_NE(box->button(iButton), nullptr);
            box->button(iButton)->click();
        });
    }
    // Clicks iButton once the event loop runs again.
    static void Click(QAbstractButton* iButton)
    {
        ASSERT_NE(iButton, nullptr);
        QMetaObject::invokeMethod(iButton, &QAbstractButton::click, Qt::QueuedConnection);
    }
    // The button of that role in the dialog's button box, clicked as Click does.
    static void Close(QWidget* iDialog, QDialogButtonBox::ButtonRole iRole)
    {
        auto* buttons = iDialog->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        for (QAbstractButton* button : buttons->buttons())
            if (buttons->buttonRole(button) == iRole)
                return Click(button);
        ADD_FAILURE() << "no button of role " << int(iRole) << " in " << iDialog->windowTitle().toStdString();
    }

    bool Done() const { return fSteps.empty(); }
    // The titles of the steps not taken.
    QStringList Left() const
    {
        QStringList titles;
        for (const auto& step : fSteps)
            titles << step.first;
        return titles;
    }
    QStringList fMessages;

private:
    void Tick()
    {
        if (fSteps.empty())
            return;
        QWidget* window = QApplication::activeModalWidget();
        if (!window || !window->isVisible() || window->windowTitle() != fSteps.front().first) {
            fSeen = nullptr;
            return;
        }
        // A window seen on one tick is answered on the next: when a dialog above it has just
        // closed, the tick may come while that dialog's own event loop runs its last round, before
        // the code after its exec() has updated this window (a list refilled, a selection made).
        // The next tick comes from this window's loop, after that code.
        if (fSeen != window) {
            fSeen = window;
            return;
        }
        fSeen = nullptr;
        TAction action = std::move(fSteps.front().second);
        fSteps.pop_front();
        action(window);
    }

    const TClicks fClicks;
    std::deque<std::pair<QString, TAction>> fSteps;
    QPointer<QWidget> fSeen;
    QTimer fTimer;
};

}  // namespace guitest
