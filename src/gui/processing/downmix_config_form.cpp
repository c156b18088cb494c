/*
 * Keeps two copies of a plug-in's routing matrix, the one found at load and the one being edited,
 * and shows the second as ticks in a table. A click on a cell or a column header flips one entry
 * of the edited copy, redraws that cell and sends the whole matrix, so a change reaches the
 * plug-in before the dialog is confirmed. Cancel therefore has to send the found copy back. The
 * constructor only makes empty cells; DoLoad fills them.
 */
#include "gui/processing/downmix_config_form.h"

#include "classes/enums/enum_conv.h"
#include "classes/system/exception.h"
#include "classes/threads/simple_thread.h"  // CurrentExceptionText

#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

namespace {
constexpr int kChannels = 30;
}

TCustomDownmixDSPPluginConfigForm::TCustomDownmixDSPPluginConfigForm(TBaseBassDSPPlugin* iPlugin,
                                                                     ICustomDownmixDSPPlugin* iDownmix, QWidget* iParent)
    : TBaseBassDSPPluginConfigForm(iPlugin, iParent), fDownmix(iDownmix)
{
    SettingsLayout()->addWidget(
        new QLabel(TranslateText("Rows are output channels, columns input channels: a tick mixes that input into that output."), this));
    fTable = new QTableWidget(kChannels, kChannels, this);
    fTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fTable->setSelectionMode(QAbstractItemView::SingleSelection);
    QStringList numbers;
    for (int i = 1; i <= kChannels; ++i)
        numbers << QString::number(i);
    fTable->setHorizontalHeaderLabels(numbers);
    fTable->setVerticalHeaderLabels(numbers);
    fTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    fTable->horizontalHeader()->setDefaultSectionSize(24);
    fTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    fTable->verticalHeader()->setDefaultSectionSize(20);
    for (int r = 0; r < kChannels; ++r)
        for (int c = 0; c < kChannels; ++c) {
            auto* item = new QTableWidgetItem();
            item->setTextAlignment(Qt::AlignCenter);
            // Every cell needs an item of its own: ShowCell uses what item() returns without a
            // null check.
            fTable->setItem(r, c, item);
        }
    fTable->setMinimumSize(420, 260);
    SettingsLayout()->addWidget(fTable, 1);
    connect(fTable, &QTableWidget::cellClicked, this, [this](int iRow, int iColumn) { Toggle(iRow, iColumn); });
    connect(fTable->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int iColumn) {
        // The current row is -1 until a cell has become current, and a header click then does
        // nothing. With row index 2 current, a click on the header "6" toggles [2][5].
        const int row = fTable->currentRow();
        if (row >= 0)
            Toggle(row, iColumn);
    });
}

void TCustomDownmixDSPPluginConfigForm::ShowCell(int iRow, int iColumn)
{
    fTable->item(iRow, iColumn)->setText(fCurrent[std::size_t(iRow)][std::size_t(iColumn)] ? QStringLiteral("\u2713") : QString());
}

void TCustomDownmixDSPPluginConfigForm::Toggle(int iRow, int iColumn)
{
    // Toggle is public, so the indices may come from outside the table's own signals.
    if (iRow < 0 || iRow >= kChannels || iColumn < 0 || iColumn >= kChannels)
        return;
    bool& cell = fCurrent[std::size_t(iRow)][std::size_t(iColumn)];
    cell = !cell;
    ShowCell(iRow, iColumn);
    try {
        fDownmix->SetMatrix(fCurrent);
    } catch (...) {
        ShowError(CurrentExceptionText());
    }
}

void TCustomDownmixDSPPluginConfigForm::DoLoad()
{
    TBaseBassDSPPluginConfigForm::DoLoad();
    // The found matrix is kept apart from the edited one, so DoCancel can tell whether anything
    // differs and what to put back.
    fOriginal = fDownmix->GetMatrix();
    fCurrent = fOriginal;
    for (int r = 0; r < kChannels; ++r)
        for (int c = 0; c < kChannels; ++c)
            ShowCell(r, c);
}

void TCustomDownmixDSPPluginConfigForm::DoCancel()
{
    TBaseBassDSPPluginConfigForm::DoCancel();
    // An entry toggled twice compares equal again, and nothing is sent.
    if (fCurrent != fOriginal)
        fDownmix->SetMatrix(fOriginal);
}
