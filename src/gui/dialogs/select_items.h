#pragma once
// Three small pieces used all over the GUI: the modal "Sign In" dialog (login and password), the
// modal "Select Items" dialog in which the user ticks entries of a list, and the popup menu every
// check list gets ("Select all", "Select none", "Reset selection").
#include "classes/enums/enum_conv.h"
#include "classes/enums/enum_types.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QMenu>

#include <functional>
#include <vector>

class QLineEdit;
class QListWidget;

class TSignInForm : public QDialog {
public:
    explicit TSignInForm(QWidget* iParent = nullptr);
    QString User() const;
    void SetUser(const QString& iUser);
    QString Password() const;
    void SetPassword(const QString& iPassword);

private:
    QLineEdit* fUser;
    QLineEdit* fPassword;
};

// The menu of a check list: it restores the ticks recorded last (UpdateInitialState).
class TCheckListBoxPopupMenu : public QMenu {
public:
    // iBox owns the menu; the menu shows on the box's context-menu request.
    explicit TCheckListBoxPopupMenu(QListWidget* iBox);
    void SelectAll();
    void SelectNone();
    void ResetSelection();
    void UpdateInitialState();
    // Called after each of the four operations.
    void SetOnSelectionChange(std::function<void()> iHandler);

    // The box's menu, made when it has none yet.
    static TCheckListBoxPopupMenu* Attach(QListWidget* iBox);

private:
    void Changed();
    QListWidget* fBox;
    std::vector<bool> fInitialState;
    std::function<void()> fOnSelectionChange;
};

class TSelectItemsForm : public QDialog {
public:
    explicit TSelectItemsForm(QWidget* iParent = nullptr);
    // The entries, all unticked.
    void SetItems(const QStringList& iItems);
    bool GetSelected(int iIndex) const;
    // Also records the ticks as the ones "Reset selection" returns to.
    void SetSelected(int iIndex, bool iValue);
    QListWidget* List() const { return fItems; }

    // A dialog over the captions of every element of S's element type, ticked from iValue; OK
    // gives the ticked set, Cancel iValue. iRun shows the dialog (QDialog::exec unless a test
    // answers it).
    template <class S>
    static S SelectEnumSet(const QString& iCaption, S iValue, QWidget* iPopupParent,
                           const std::function<int(TSelectItemsForm&)>& iRun = {})
    {
        using E = typename S::Element;
        TSelectItemsForm form(iPopupParent);
        form.setWindowTitle(iCaption);
        QStringList captions;
        for (int i = 0; i < S::Count; ++i)
            captions << TEnum<E>::ToCaption(E(i));
        form.SetItems(captions);
        for (int i = 0; i < S::Count && i < 32; ++i)
            form.SetSelected(i, iValue.Contains(E(i)));
        const int result = iRun ? iRun(form) : form.exec();
        if (result != QDialog::Accepted)
            return iValue;
        S chosen;
        for (int i = 0; i < S::Count && i < 32; ++i)
            if (form.GetSelected(i))
                chosen.Include(E(i));
        return chosen;
    }

private:
    QListWidget* fItems;
};
