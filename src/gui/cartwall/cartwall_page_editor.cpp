/*
 * Lets the operator choose which carts of a page belong to its NEXT sequence and in what order.
 * The constructor copies each cart's ID and caption into fCartwallItems and shares the carts out
 * between two lists; an entry carries its cart's index in that copy under Qt::UserRole. Drops
 * between or within the lists go through the Move methods, which only shift entries, so the page
 * itself stays as it was until Apply turns the sequence rows back into IDs and hands them over.
 * Cancel therefore drops the moves made since the last successful Apply.
 */
#include "gui/cartwall/cartwall_page_editor.h"

#include "gui/cartwall/cartwall_look.h"

#include "classes/xml/strings.h"
#include "gui/skins/gui_log.h"
#include "playout/cartwall/cartwall_intf.h"

#include <QtGui/QDropEvent>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

// A list that hands drops to the dialog's moves instead of letting the view rearrange itself.
class TEditCartwallPageForm::TDropList : public QListWidget {
public:
    TDropList(QWidget* iParent, TEditCartwallPageForm& iForm, bool iSequence)
        : QListWidget(iParent), fForm(iForm), fSequence(iSequence)
    {
        setDragEnabled(true);
        setAcceptDrops(true);
        setDropIndicatorShown(true);
        // DragDrop rather than InternalMove, because entries must also be able to come from the
        // other list.
        setDragDropMode(QAbstractItemView::DragDrop);
        setDefaultDropAction(Qt::MoveAction);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* iEvent) override
    {
        if (Accepts(iEvent->source()))
            iEvent->acceptProposedAction();
        else
            iEvent->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* iEvent) override
    {
        if (Accepts(iEvent->source()))
            iEvent->acceptProposedAction();
        else
            iEvent->ignore();
    }
    void dropEvent(QDropEvent* iEvent) override
    {
        auto* source = dynamic_cast<QListWidget*>(iEvent->source());
        // The source is null when the drag comes from another application or from a widget that is
        // no list; Accepts then refuses it.
        if (!Accepts(source) || !source->currentItem()) {
            iEvent->ignore();
            return;
        }
        const int from = source->row(source->currentItem());
        QListWidgetItem* target = itemAt(iEvent->position().toPoint());
        // A drop on the empty space below the entries gives -1, which the moves take as "append".
        const int to = target ? row(target) : -1;
        GuiGuarded("Sequence drop", [&] {
            // The available list takes entries from the sequence only, and the drop row is ignored
            // there: they go to its end.
            if (!fSequence)
                fForm.MoveToAvailable(from);
            else if (source == this)
                fForm.MoveWithinSequence(from, to);
            else
                fForm.MoveToSequence(from, to);
        });
        // The move is done; the source must not remove anything itself.
        iEvent->setDropAction(Qt::IgnoreAction);
        iEvent->accept();
    }

private:
    bool Accepts(QObject* iSource) const
    {
        // The form's fSequence is the list, this class's fSequence the flag for which list this
        // is. The sequence accepts entries of both lists; the available list refuses its own, so
        // it can't be reordered by hand.
        return iSource == fForm.fSequence || (fSequence && iSource == fForm.fAvailable);
    }

    TEditCartwallPageForm& fForm;
    bool fSequence;
};

TEditCartwallPageForm::TEditCartwallPageForm(QWidget* iParent, ICartwallPageControl* iPage)
    : QDialog(iParent), fPage(iPage)
{
    setObjectName(u"EditCartwallPageForm"_s);
    setWindowTitle(u"Cartwall Page Properties"_s);
    resize(473, 547);
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    layout->addWidget(tabs);
    auto* sheet = new QWidget(tabs);
    tabs->addTab(sheet, u"Sequence"_s);
    auto* column = new QVBoxLayout(sheet);
    auto* sequenceBox = new QGroupBox(u"Item sequence for NEXT function"_s, sheet);
    sequenceBox->setFixedHeight(196);
    auto* availableBox = new QGroupBox(u"Available items"_s, sheet);
    column->addWidget(sequenceBox);
    column->addWidget(availableBox, 1);
    fSequence = new TDropList(sequenceBox, *this, true);
    fSequence->setObjectName(u"lbSequence"_s);
    (new QVBoxLayout(sequenceBox))->addWidget(fSequence);
    fAvailable = new TDropList(availableBox, *this, false);
    fAvailable->setObjectName(u"lbAvailableItems"_s);
    (new QVBoxLayout(availableBox))->addWidget(fAvailable);
    auto* buttons
        = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    QObject::connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, [this] {
        // A sequence that could not be written stays in the dialog for another try.
        bool applied = false;
        GuiGuarded("Page sequence", [&] { applied = Apply(); });
        if (applied)
            accept();
    });
    QObject::connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
                     [this] { GuiGuarded("Page sequence", [&] { Apply(); }); });
    QObject::connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QDialog::reject);

    Ref<ICartwallItemList> carts = fPage->GetItems();
    for (int i = 0; i < carts->GetCount(); ++i) {
        Ref<ICartwallItem> cart = carts->GetItem(i);
        fCartwallItems.emplace_back(cart->GetID(), cart->GetCaption());
    }
    // A cart's index in the copy, or -1 when the page has no cart with that ID.
    const auto indexOf = [&](const QString& iID) {
        for (std::size_t i = 0; i < fCartwallItems.size(); ++i)
            if (fCartwallItems[i].first == iID)
                return int(i);
        return -1;
    };
    const auto add = [&](QListWidget* iList, int iIndex) {
        auto* entry = new QListWidgetItem(fCartwallItems[std::size_t(iIndex)].second);
        // The index identifies the cart, as two carts may share a caption; fCartwallItems must
        // keep its order while entries exist.
        entry->setData(Qt::UserRole, iIndex);
        iList->addItem(entry);
    };
    // Puts each cart into exactly one list: with carts A, B, C and the stored sequence C, X, C, A,
    // the sequence shows C, A and the available list B.
    std::vector<bool> inSequence(fCartwallItems.size(), false);
    Ref<IStrings> sequence = fPage->GetSequence();
    for (int i = 0; i < sequence->GetCount(); ++i) {
        const int index = indexOf(sequence->GetItem(i));
        // A cart closed since, or a second mention of one, has no entry.
        if (index >= 0 && !inSequence[std::size_t(index)]) {
            inSequence[std::size_t(index)] = true;
            add(fSequence, index);
        }
    }
    for (std::size_t i = 0; i < fCartwallItems.size(); ++i)
        if (!inSequence[i])
            add(fAvailable, int(i));
}

TEditCartwallPageForm::~TEditCartwallPageForm() = default;

// Takes the entry out of the list and gives it to the caller, who must insert it elsewhere or
// delete it. A row out of range returns null and changes nothing.
QListWidgetItem* TEditCartwallPageForm::TakeEntry(QListWidget* iList, int iRow)
{
    if (iRow < 0 || iRow >= iList->count())
        return nullptr;
    return iList->takeItem(iRow);
}

void TEditCartwallPageForm::MoveToSequence(int iAvailableRow, int iRow)
{
    QListWidgetItem* entry = TakeEntry(fAvailable, iAvailableRow);
    if (!entry)
        return;
    fSequence->insertItem(iRow < 0 || iRow > fSequence->count() ? fSequence->count() : iRow, entry);
}

// iToRow counts after the entry has been taken out. In A, B, C, D, moving row 0 to 2 gives B, C,
// A, D (behind the target), moving row 3 to 1 gives A, D, B, C (before it).
void TEditCartwallPageForm::MoveWithinSequence(int iFromRow, int iToRow)
{
    QListWidgetItem* entry = TakeEntry(fSequence, iFromRow);
    if (!entry)
        return;
    fSequence->insertItem(iToRow < 0 || iToRow > fSequence->count() ? fSequence->count() : iToRow, entry);
}

void TEditCartwallPageForm::MoveToAvailable(int iSequenceRow)
{
    if (QListWidgetItem* entry = TakeEntry(fSequence, iSequenceRow))
        fAvailable->addItem(entry);
}

bool TEditCartwallPageForm::Apply()
{
    // The ID list is built before the lock is taken, so the cartwall is held only while the
    // sequence is set.
    Ref<IStrings> sequence = MakeRef<TStringsAdapter>();
    for (int i = 0; i < fSequence->count(); ++i)
        sequence->Add(fCartwallItems[std::size_t(fSequence->item(i)->data(Qt::UserRole).toInt())].first);
    // The page shares the cartwall's lock.
    const TBoundedLook look(fPage.get(), kCartwallActionWaitMs);
    // When the lock doesn't come in time, the page and both lists stay unchanged, and false keeps
    // the dialog open after OK.
    if (!look) {
        if (OnBusy)
            OnBusy();
        return false;
    }
    fPage->SetSequence(sequence.get());
    return true;
}
