/*
 * Edits how many regions playout uses, a code and a name for each region, and a custom mapping
 * text. The page loads these from the configuration and passes its region records to a table
 * dialog, which works on its own fConfig. The records come back only when the dialog is confirmed,
 * and nothing is stored before SaveSettings rewrites the whole section. Regions are numbered from
 * 1, so region n sits in table row n - 1 and at index n of the record array.
 */
#include "gui/syspages/regions_page.h"

#include "classes/enums/enum_conv.h"  // TranslateText

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kRegionsPart = u"Sendalon"_s;
const QString kRegionsSection = u"Regions"_s;
// Sets the table's row count, the limit of the count field and the end of each loop over the
// records, so the record array must accept index 255.
constexpr int kLastRegion = 255;

}  // namespace

TEditRegionConfigForm::TEditRegionConfigForm(QWidget* iOwner, const TRegionConfigArray& iConfig)
    : QDialog(iOwner), fConfig(iConfig)
{
    setObjectName(u"EditRegionConfigForm"_s);
    setWindowTitle(TranslateText("Edit Region Names"));
    resize(420, 480);
    auto* layout = new QVBoxLayout(this);
    fTable = new QTableWidget(kLastRegion, 3, this);
    fTable->setObjectName(u"grdRegions"_s);
    fTable->setHorizontalHeaderLabels({TranslateText("Region"), TranslateText("Code"), TranslateText("Name")});
    fTable->verticalHeader()->hide();
    fTable->horizontalHeader()->setStretchLastSection(true);
    fTable->setSelectionMode(QAbstractItemView::SingleSelection);
    // Moving onto a cell of "Code" or "Name" opens its editor, as a click does.
    fTable->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::AllEditTriggers);
    for (int n = 1; n <= kLastRegion; ++n) {
        auto* number = new QTableWidgetItem(QString::number(n));
        // The number column is read-only. Config also relies on this: it moves the current cell
        // there to end an edit, and no new editor may open.
        number->setFlags(number->flags() & ~Qt::ItemIsEditable);
        fTable->setItem(n - 1, 0, number);
        fTable->setItem(n - 1, 1, new QTableWidgetItem(fConfig[n].Code));
        fTable->setItem(n - 1, 2, new QTableWidgetItem(fConfig[n].Name));
    }
    fTable->resizeColumnToContents(0);
    layout->addWidget(fTable);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(u"Buttons"_s);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Connected after the table is filled, so only later changes arrive here. The row gives the
    // region: a change in row 6 goes to record 7.
    connect(fTable, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* iItem) {
        const int n = iItem->row() + 1;
        if (iItem->column() == 1)
            fConfig[n].Code = iItem->text();
        else if (iItem->column() == 2)
            fConfig[n].Name = iItem->text();
    });
}

// Not a plain getter: it may move the table's current cell, and that commits an open editor.
// Column 0 of the same row is the target because it cannot be edited.
TRegionConfigArray TEditRegionConfigForm::Config()
{
    // An editor still open holds text its cell has not seen yet: moving the current cell away
    // hands it over.
    if (const QModelIndex current = fTable->currentIndex(); current.isValid())
        fTable->setCurrentIndex(fTable->model()->index(current.row(), 0));
    // The commit has already run the itemChanged handler by now, so fConfig includes the text that
    // was still being typed.
    return fConfig;
}

void TRegionsConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TRegionsConfigPageForm").Description("Regionalization").Add<ConfigPathAttribute>(u"Regionalization"_s);
}

TRegionsConfigPageForm::TRegionsConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                               TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"RegionsConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());

    auto* count = new QGroupBox(TranslateText("Region Count"), MainPanel());
    count->setObjectName(u"gbCount"_s);
    auto* countForm = new QFormLayout(count);
    fCount = new QSpinBox(count);
    fCount->setObjectName(u"seCount"_s);
    // The range has to be set before the value, since a spin box cuts values to its range: with
    // the default maximum of 99 a stored count of 120 would show as 99.
    fCount->setRange(0, kLastRegion);
    // The width follows the font, five digits plus 40 pixels, instead of filling the form's
    // column.
    fCount->setMaximumWidth(fCount->fontMetrics().horizontalAdvance(u"00000"_s) + 40);
    countForm->addRow(TranslateText("Number of regions to be used in playout:"), fCount);
    layout->addWidget(count);

    auto* names = new QGroupBox(TranslateText("Region Names"), MainPanel());
    names->setObjectName(u"gbNames"_s);
    auto* namesLayout = new QHBoxLayout(names);
    auto* hint = new QLabel(TranslateText("You can configure a code and a name for each region."), names);
    hint->setObjectName(u"lblNamesHint"_s);
    hint->setWordWrap(true);
    fEdit = new QPushButton(TranslateText("Edit..."), names);
    fEdit->setObjectName(u"btnEdit"_s);
    namesLayout->addWidget(hint, 1);
    namesLayout->addWidget(fEdit);
    layout->addWidget(names);

    auto* advanced = new QGroupBox(TranslateText("Advanced"), MainPanel());
    advanced->setObjectName(u"gbAdvanced"_s);
    auto* advancedForm = new QFormLayout(advanced);
    fMapping = new QLineEdit(advanced);
    fMapping->setObjectName(u"edMapping"_s);
    advancedForm->addRow(TranslateText("Custom mapping:"), fMapping);
    layout->addWidget(advanced);
    layout->addStretch(1);

    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    // The instance's own region count is preferred; "ActiveCount" is read only when the instance
    // is of another type or absent. A count outside 0 to 255 is cut to the nearer limit.
    if (auto* instance = dynamic_cast<TInstanceData*>(Instance()))
        fCount->setValue(instance->GetActiveRegionCount());
    else if (config)
        fCount->setValue(config->ReadInteger(kRegionsPart, kRegionsSection, u"ActiveCount"_s, 0));
    if (config) {
        fMapping->setText(config->ReadString(kRegionsPart, kRegionsSection, u"Mapping"_s, {}));
        for (int n = 1; n <= kLastRegion; ++n) {
            // The name is kept under "Item", not "Name": region 7 uses "Code7" and "Item7".
            // SaveSettings must build the same keys.
            fRecords[n].Code = config->ReadString(kRegionsPart, kRegionsSection, u"Code%1"_s.arg(n), {});
            fRecords[n].Name = config->ReadString(kRegionsPart, kRegionsSection, u"Item%1"_s.arg(n), {});
        }
    }
    connect(fEdit, &QPushButton::clicked, this, &TRegionsConfigPageForm::EditClick);
}

void TRegionsConfigPageForm::EditClick()
{
    TEditRegionConfigForm dialog(this, fRecords);
    // fRunDialog, when set, takes the place of the modal exec and reports whether the dialog was
    // confirmed. On a refusal fRecords stays as it was.
    const bool confirmed = fRunDialog ? fRunDialog(dialog) : dialog.exec() == QDialog::Accepted;
    if (confirmed)
        fRecords = dialog.Config();
}

void TRegionsConfigPageForm::SaveSettings()
{
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config)
        return;
    // Regions left without code and name leave no keys behind.
    config->EraseSection(kRegionsPart, kRegionsSection);
    config->WriteInteger(kRegionsPart, kRegionsSection, u"ActiveCount"_s, fCount->value());
    config->WriteString(kRegionsPart, kRegionsSection, u"Mapping"_s, fMapping->text());
    // All 255 regions are gone through whatever the count is, so lowering it to 3 keeps the name
    // of region 10. Code and name are tested separately: a region with only a code gets no "Item"
    // key.
    for (int n = 1; n <= kLastRegion; ++n) {
        if (!fRecords[n].Code.isEmpty())
            config->WriteString(kRegionsPart, kRegionsSection, u"Code%1"_s.arg(n), fRecords[n].Code);
        if (!fRecords[n].Name.isEmpty())
            config->WriteString(kRegionsPart, kRegionsSection, u"Item%1"_s.arg(n), fRecords[n].Name);
    }
}
