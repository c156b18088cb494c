#pragma once
// The dialog that edits the NEXT sequence of a cartwall page: the carts NEXT starts one after
// the other on top, the page's other carts below. Entries are dragged between the two lists (and
// reordered within the sequence); every cart sits in exactly one list, so a cart appears in the
// sequence at most once. Apply writes the sequence; a sequence entry whose cart has gone since is
// dropped. The sequence is written under a moment's look at the cartwall (a cart may keep its
// lock for long): when it does not come, OnBusy says so and the dialog stays as it is. GUI thread.
#include "gui/forms/instance_form.h"

#include <QtWidgets/QDialog>

#include <functional>

class ICartwallPageControl;
class IStrings;
class QListWidget;
class QListWidgetItem;

class TEditCartwallPageForm : public QDialog {
public:
    TEditCartwallPageForm(QWidget* iParent, ICartwallPageControl* iPage);
    ~TEditCartwallPageForm() override;

    QListWidget* SequenceList() const { return fSequence; }
    QListWidget* AvailableList() const { return fAvailable; }

    // The moves a drag makes. iRow -1 (or past the end): the end of the list.
    void MoveToSequence(int iAvailableRow, int iRow);
    void MoveWithinSequence(int iFromRow, int iToRow);
    void MoveToAvailable(int iSequenceRow);
    // False, nothing written and OnBusy called, when the cartwall was held.
    bool Apply();

    std::function<void()> OnBusy;

private:
    class TDropList;
    QListWidgetItem* TakeEntry(QListWidget* iList, int iRow);

    Ref<ICartwallPageControl> fPage;
    // Cart ID and caption per cart of the page, in list order; the entries hold indexes into it.
    std::vector<std::pair<QString, QString>> fCartwallItems;
    QListWidget* fSequence = nullptr;
    QListWidget* fAvailable = nullptr;
};
