/*
 * Runs one operation, picked by button, over a whole list of playlist items. The constructor
 * builds the editor rows and ties the buttons to small functions; nearly all of these end in
 * ProcessItems, the one loop that visits the items, shows progress and asks about failures. An
 * operation reports failure by throwing: an ordinary exception concerns one item, while
 * ESilentAbort ends the run. Editors are read while the operation runs, not when the button is
 * wired. LoadCommonValues fills the editors once at the end of construction, and the list of
 * attribute values is rebuilt whenever the attribute name changes.
 */
#include "gui/massedit/mass_edit.h"

#include "analysis/metadata/metadata_intf.h"
#include "analysis/peaks/auto_cue.h"
#include "analysis/peaks/loudness_analyzer.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/update_object.h"
#include "classes/persist/progress.h"
#include "classes/system/exception.h"
#include "classes/xml/strings.h"
#include "classes/config/config_values.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/progress_form.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_palette.h"
#include "gui/textree/text_playlist_tree.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlist/search/standard_attributes.h"

#include <QtCore/QFileInfo>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <set>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

QString Tr(const char* iText) { return TranslateText(iText); }

// The metadata handler reads nothing from a file that is gone and says nothing about it; here the
// operator asked for that file's values, so its absence is this item's error.
void RequireFile(IPlaylistItem* iItem)
{
    // An item without a file interface leaves the name empty, and an empty name does not exist
    // either, so both cases end in the same exception. Inside a run that exception reaches the
    // error question of ProcessItems, or the item's own task during an export.
    const QString name = iItem->AsFile() ? iItem->AsFile()->GetFilename() : QString();
    if (!QFileInfo::exists(name))
        throw Exception(TranslateText("File not found: %1").arg(name));
}

}  // namespace

// The order matters in two places: all rows must exist before SetSwatchColor and LoadCommonValues
// run at the end, because both look up buttons by name and write into the editors.
TMassEditItemForm::TMassEditItemForm(QWidget* iOwner, IInstanceData* iInstance, IPlaylist* iPlaylist,
                                     bool iAllowDatabaseImportExport, IInterface*)
    : QDialog(iOwner), fInstance(iInstance), fPlaylist(iPlaylist), fAllowDatabaseImportExport(iAllowDatabaseImportExport)
{
    setObjectName(u"MassEditItemForm"_s);
    setWindowTitle(Tr("Mass Edit"));
    resize(755, 495);

    auto* outer = new QVBoxLayout(this);
    auto* split = new QSplitter(Qt::Horizontal, this);
    outer->addWidget(split, 1);

    auto* pnlPlaylist = new QWidget(split);
    pnlPlaylist->setObjectName(u"pnlPlaylist"_s);
    auto* listLayout = new QVBoxLayout(pnlPlaylist);
    listLayout->setContentsMargins(0, 0, 0, 0);
    fTreeView = new TTextPlaylistTreeView(pnlPlaylist, fInstance, u"MassEditPlaylist"_s);
    fTreeView->UseColumns({colTitle, colArtist});
    fTreeView->SetReadOnly(true);
    fTreeView->SetPlaylist(fPlaylist.get());
    listLayout->addWidget(fTreeView);

    auto* scroll = new QScrollArea(split);
    scroll->setWidgetResizable(true);
    auto* rows = new QWidget(scroll);
    auto* grid = new QGridLayout(rows);
    // The grid is already installed on this widget, so rows added later become its children and
    // scroll with it.
    scroll->setWidget(rows);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 2);
    split->setSizes({220, 520});
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    int r = 0;
    // Adds one grid row and moves r on to the next. Label, editor and buttons take columns 0, 1
    // and 2. Layouts reparent the buttons from the dialog to the scrolled widget, which Button()
    // copes with because findChild searches the whole tree below the dialog.
    const auto addRow = [&](const QString& iLabel, QWidget* iEditor, std::initializer_list<QPushButton*> iButtons) {
        if (!iLabel.isEmpty())
            grid->addWidget(new QLabel(iLabel, rows), r, 0, Qt::AlignTop);
        auto* buttons = new QHBoxLayout;
        for (QPushButton* b : iButtons)
            buttons->addWidget(b);
        buttons->addStretch(1);
        // Rows of buttons alone start where the editors do.
        if (iEditor) {
            grid->addWidget(iEditor, r, 1);
            grid->addLayout(buttons, r, 2);
        } else {
            // One row high and two columns wide, starting at column 1.
            grid->addLayout(buttons, r, 1, 1, 2);
        }
        ++r;
    };
    // Turns a plain step for one item into a click handler that runs it over the whole list. The
    // step is captured by value because the handler lives as long as its button, long after this
    // constructor has returned.
    const auto each = [this](std::function<void(IPlaylistItem*)> iStep) {
        return [this, iStep] {
            ProcessItems([iStep](IPlaylistItem* iItem, IProgressIndicator*) { iStep(iItem); }, acNoErrors, {});
        };
    };

    fTitle = new QLineEdit(rows);
    fTitle->setObjectName(u"edTitle"_s);
    addRow(Tr("Title:"), fTitle,
           {AddButton(u"btnApplyTitle"_s, Tr("Apply"), each([this](IPlaylistItem* i) { i->SetTitle(fTitle->text()); }))});
    fArtist = new QLineEdit(rows);
    fArtist->setObjectName(u"edArtist"_s);
    addRow(Tr("Artist:"), fArtist,
           {AddButton(u"btnApplyArtists"_s, Tr("Apply"), each([this](IPlaylistItem* i) { i->SetArtist(fArtist->text()); }))});
    fEndType = new QLineEdit(rows);
    fEndType->setObjectName(u"edEndType"_s);
    addRow(Tr("Ending:"), fEndType,
           {AddButton(u"btnApplyEndType"_s, Tr("Apply"), each([this](IPlaylistItem* i) { i->SetEndType(fEndType->text()); }))});
    fItemType = new QComboBox(rows);
    fItemType->setObjectName(u"cbItemType"_s);
    // Entries are added in ordinal order, so the list index is the ordinal of the type. The Apply
    // handler below and LoadCommonValues both convert between the two without a lookup.
    for (int o = 0; o < EnumValueCount<TPlaylistItemType>; ++o)
        fItemType->addItem(Tr(TEnum<TPlaylistItemType>::ToCaption(TEnum<TPlaylistItemType>::FromOrd(o)).toStdString().c_str()));
    addRow(Tr("Type:"), fItemType, {AddButton(u"btnApplyType"_s, Tr("Apply"), each([this](IPlaylistItem* i) {
                                         i->SetItemType(TEnum<TPlaylistItemType>::FromOrd(fItemType->currentIndex()));
                                     }))});
    fComment = new QPlainTextEdit(rows);
    fComment->setObjectName(u"memComment"_s);
    fComment->setFixedHeight(60);
    addRow(Tr("Comment:"), fComment, {AddButton(u"btnApplyComment"_s, Tr("Apply"), each([this](IPlaylistItem* i) {
                                          i->SetComment(fComment->toPlainText());
                                      }))});
    auto* attribute = new QWidget(rows);
    auto* attributeLayout = new QHBoxLayout(attribute);
    attributeLayout->setContentsMargins(0, 0, 0, 0);
    fAttributeName = new QComboBox(attribute);
    fAttributeName->setObjectName(u"cbAttributeName"_s);
    fAttributeName->setEditable(true);
    fAttributeName->setMaxVisibleItems(32);
    fAttributeValue = new QComboBox(attribute);
    fAttributeValue->setObjectName(u"cbAttributeValue"_s);
    fAttributeValue->setEditable(true);
    fAttributeValue->setMaxVisibleItems(32);
    attributeLayout->addWidget(fAttributeName, 1);
    attributeLayout->addWidget(new QLabel(u"="_s, attribute));
    attributeLayout->addWidget(fAttributeValue, 1);
    addRow(Tr("Set Attribute:"), attribute, {AddButton(u"btnApplyAttribute"_s, Tr("Apply"), each([this](IPlaylistItem* i) {
                                                 // The name is whatever stands in the editable box,
                                                 // so an attribute outside the offered list can be
                                                 // set too. AttributeNameChanged keeps this button
                                                 // disabled while the name is empty.
                                                 i->GetAttributes()->SetValue(fAttributeName->currentText(),
                                                                              fAttributeValue->currentText());
                                             }))});
    // Fires for typed characters as well as for picks from the list, so the offered values follow
    // the name while it is being written.
    connect(fAttributeName, &QComboBox::currentTextChanged, this, [this] { GuiGuarded("Mass edit", [&] { AttributeNameChanged(); }); });

    fSwatch = new QToolButton(rows);
    fSwatch->setObjectName(u"shColor"_s);
    fSwatch->setFixedSize(48, 22);
    connect(fSwatch, &QToolButton::clicked, this, [this] {
        GuiGuarded("Mass edit colour", [&] {
            // clNone has no colour to show in the dialog, so the picker then opens on the button
            // colour, the same one ShowSwatch paints.
            const QColor chosen = QColorDialog::getColor(fSwatchColor == clNone ? palette().button().color() : ToQColor(fSwatchColor), this);
            // The dialog returns an invalid colour when it is cancelled; the swatch then keeps
            // what it had.
            if (chosen.isValid())
                SetSwatchColor(FromQColor(chosen));
        });
    });
    QPushButton* reset = AddButton(u"btnResetColor"_s, Tr("Reset"), [this] { SetSwatchColor(clNone); });
    addRow(Tr("Color:"), fSwatch, {reset, AddButton(u"btnApplyColor"_s, Tr("Apply"), each([this](IPlaylistItem* i) {
                                       // After a reset this writes clNone to the items, which is
                                       // how a colour is taken off them.
                                       i->SetColor(fSwatchColor);
                                   }))});
    fAmplification = new QSpinBox(rows);
    fAmplification->setObjectName(u"edAmplification"_s);
    fAmplification->setRange(-100, 100);
    fAmplification->setValue(0);
    addRow(Tr("Amplification (dB):"), fAmplification,
           {AddButton(u"btnApplyAmplfication"_s, Tr("Apply"), each([this](IPlaylistItem* i) {
                // Items that cannot be played are passed over silently; they count as done, not as
                // failed.
                if (i->IsPlayable())
                    i->SetAmplification(fAmplification->value());
            }))});
    addRow(Tr("Duration:"), nullptr, {AddButton(u"btnApplyDuration"_s, Tr("Determine"), each([this](IPlaylistItem* i) {
                                          // Leaving early is a success for ProcessItems, so a list
                                          // mixing files with other items runs through without
                                          // questions. The test stands before RequireFile, which
                                          // would throw for an item that has no file.
                                          if (!i->IsFile())
                                              return;
                                          RequireFile(i);
                                          CreateMetadataHandler(fInstance, i)->ReadDuration();
                                      }))});
    QPushButton* rereadQMD = AddButton(u"btnRereadQMD"_s, Tr("QMD"), each([](IPlaylistItem* i) {
        auto* file = dynamic_cast<IFileItem*>(i);
        if (!file)
            return;
        // Both values are held across LoadQMD and put back afterwards, so the item keeps pointing
        // at the same database record whatever the loaded data says. The tag re-read below does
        // the same.
        const QString database = i->GetDatabase();
        const QString databaseID = i->GetDatabaseID();
        file->LoadQMD();
        i->SetDatabase(database);
        i->SetDatabaseID(databaseID);
    }));
    addRow(Tr("Re-read:"), nullptr, {AddButton(u"btnRereadTag"_s, Tr("File Tag"), each([this](IPlaylistItem* i) {
                                         if (!i->IsFile())
                                             return;
                                         RequireFile(i);
                                         // The tags must not move the item away from its database record.
                                         const QString database = i->GetDatabase();
                                         const QString databaseID = i->GetDatabaseID();
                                         const Ref<IMetadataHandler> handler = CreateMetadataHandler(fInstance, i);
                                         handler->ReadCustomTag();
                                         handler->ReadNativeTags();
                                         i->SetDatabase(database);
                                         i->SetDatabaseID(databaseID);
                                     })),
                                     rereadQMD});
    addRow(Tr("Export:"), nullptr,
           {AddButton(u"btnExportFileTag"_s, Tr("File Tag"),
                      [this] {
                          // The returned text becomes the item's result in the progress task, so
                          // "not a file" is reported as an outcome and not as an error. Errors are
                          // thrown, and Export records them.
                          Export(Tr("Export to File Tag"), [this](IPlaylistItem* i) {
                              if (!i->IsFile())
                                  return Tr("not a file");
                              RequireFile(i);
                              CreateMetadataHandler(fInstance, i)->WriteCustomTag();
                              return Tr("OK");
                          });
                      }),
            AddButton(u"btnExportQMD"_s, Tr("QMD"), [this] {
                Export(Tr("Export to QMD File"), [](IPlaylistItem* i) {
                    auto* file = dynamic_cast<IFileItem*>(i);
                    if (!file)
                        return Tr("not a file");
                    file->SaveQMD();
                    return Tr("OK");
                });
            })});
    addRow(Tr("Auto Cue:"), nullptr,
           {AddButton(u"btnAutoCueCueIn"_s, Tr("Cue In"), [this] { AutoCue({ptCueIn}); }),
            AddButton(u"btnAutoCueFadeOut"_s, Tr("Fade Out"), [this] { AutoCue({ptFadeOut}); }),
            AddButton(u"btnAutoCueCueOut"_s, Tr("Cue Out"), [this] { AutoCue({ptCueOut}); }),
            AddButton(u"btnAutoCueAll"_s, Tr("All"), [this] { AutoCue({ptCueIn, ptFadeOut, ptCueOut}); })});
    addRow(QString(), nullptr, {AddButton(u"btnNormalize"_s, Tr("Normalize"), [this] { Normalize(); }),
                                AddButton(u"btnLoudness"_s, Tr("Loudness"), [this] { AnalyzeLoudness(); })});
    // r is now the first unused row. Giving it the stretch sends spare height below the last row
    // instead of spreading the rows apart.
    grid->setRowStretch(r, 1);
    grid->setColumnStretch(1, 1);

    auto* pnlButtons = new QHBoxLayout;
    pnlButtons->addStretch(1);
    fOK = new QPushButton(Tr("OK"), this);
    fOK->setObjectName(u"btnOK"_s);
    fOK->setDefault(true);
    // Nothing has been edited yet. ProcessItems and Normalize are the places that enable it.
    fOK->setEnabled(false);
    fCancel = new QPushButton(Tr("Cancel"), this);
    fCancel->setObjectName(u"btnCancel"_s);
    connect(fOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(fCancel, &QPushButton::clicked, this, &QDialog::reject);
    pnlButtons->addWidget(fOK);
    pnlButtons->addWidget(fCancel);
    outer->addLayout(pnlButtons);

    // Called for its side effects: it paints the swatch and disables Reset, since there is no
    // colour to take away yet.
    SetSwatchColor(clNone);
    if (IFactory* factory = FactoryOf(fInstance)) {
        // Either object may be missing, in which case the reference stays empty and the buttons
        // depending on it are disabled below instead of failing on a click.
        fAutoCueEngine = factory->TryCreateObject(IID_IAutoCueEngine, 0);
        fLoudnessAnalyzer = factory->TryCreateObject(IID_ILoudnessAnalyzer, 0);
    }
    for (const char* name : {"btnAutoCueCueIn", "btnAutoCueFadeOut", "btnAutoCueCueOut", "btnAutoCueAll"})
        Button(QString::fromLatin1(name))->setEnabled(bool(fAutoCueEngine));
    // The analyzer made above serves only for this test; AnalyzeLoudness creates its own for each
    // run.
    Button(u"btnNormalize"_s)->setEnabled(bool(fLoudnessAnalyzer));
    // Must come last: it fills the editors and calls AttributeNameChanged, which uses the
    // attribute row's Apply button.
    LoadCommonValues();
}

TMassEditItemForm::~TMassEditItemForm() = default;

QPushButton* TMassEditItemForm::AddButton(const QString& iName, const QString& iCaption, std::function<void()> iClick)
{
    auto* button = new QPushButton(iCaption, this);
    button->setObjectName(iName);
    // The click handler goes through GuiGuarded, so functions given to AddButton may throw. iClick
    // is copied into the connection and lives as long as it does.
    connect(button, &QPushButton::clicked, this, [iClick] { GuiGuarded("Mass edit", [&] { iClick(); }); });
    return button;
}

// Gives null for an unknown name. The constructor and AttributeNameChanged use the result
// unchecked, so the names there must match those given to AddButton.
QPushButton* TMassEditItemForm::Button(const QString& iName) const { return findChild<QPushButton*>(iName); }

TColor TMassEditItemForm::SwatchColor() const { return fSwatchColor; }

// Keeps the stored colour, the painted swatch and the Reset button in step; change fSwatchColor
// through here and not directly. The swatch button must already exist.
void TMassEditItemForm::SetSwatchColor(TColor iColor)
{
    fSwatchColor = iColor;
    ShowSwatch();
    if (QPushButton* reset = Button(u"btnResetColor"_s))
        reset->setEnabled(iColor != clNone);
}

void TMassEditItemForm::ShowSwatch()
{
    const QColor shown = fSwatchColor == clNone ? palette().button().color() : ToQColor(fSwatchColor);
    // name() yields the form #rrggbb, so a pure red becomes #ff0000 in the style sheet.
    fSwatch->setStyleSheet(u"background-color: %1; border: 1px solid palette(mid);"_s.arg(shown.name()));
}

// Fills the editors with what the items have in common and collects the attribute names. The
// comment field is not filled, so it starts blank even when all items share a comment. With an
// empty playlist the text fields stay blank too.
void TMassEditItemForm::LoadCommonValues()
{
    // Names differing only in case count as one, and the first one inserted keeps its spelling.
    // Standard names go in first, so if "Genre" is standard and an item carries "genre", the list
    // shows "Genre".
    std::set<QString, bool (*)(const QString&, const QString&)> names(
        [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    // With another implementation of IInstanceData the cast gives null, and only the names found
    // on the items are offered.
    if (auto* instance = dynamic_cast<TInstanceData*>(fInstance))
        if (const Ref<IStandardAttributes> standard = QueryRef<IStandardAttributes>(instance->GetStandardAttributes())) {
            const Ref<IStrings> standardNames = standard->GetNames();
            for (int i = 0; i < standardNames->GetCount(); ++i)
                names.insert(standardNames->GetItem(i));
        }
    {
        TReadScope read(*fPlaylist);
        for (int i = 0; i < fPlaylist->GetCount(); ++i) {
            const Ref<IPlaylistItem> item = fPlaylist->GetItem(i);
            // The first item sets the fields and the later ones can only empty them. With titles
            // A, A, B the field reads A after two items and is cleared by the third; a fourth item
            // titled A differs from the empty field and clears it again, so a lost match never
            // comes back.
            if (i == 0) {
                fTitle->setText(item->GetTitle());
                fArtist->setText(item->GetArtist());
                fEndType->setText(item->GetEndType());
                fItemType->setCurrentIndex(int(item->GetItemType()));
            } else {
                // A field the items disagree on starts empty.
                if (item->GetTitle() != fTitle->text())
                    fTitle->clear();
                if (item->GetArtist() != fArtist->text())
                    fArtist->clear();
                if (item->GetEndType() != fEndType->text())
                    fEndType->clear();
                if (int(item->GetItemType()) != fItemType->currentIndex())
                    fItemType->setCurrentIndex(0);
            }
            const Ref<IStrings> attributes = item->GetAttributes();
            for (int a = 0; a < attributes->GetCount(); ++a)
                if (!attributes->GetName(a).isEmpty())
                    names.insert(attributes->GetName(a));
        }
    }
    // Adding the first entry to an empty combo box selects it and would announce a new name,
    // starting a search for its values. The signals stay off until the box is blank again, and
    // AttributeNameChanged is then called once by hand.
    fAttributeName->blockSignals(true);
    fAttributeName->clear();
    for (const QString& name : names)
        fAttributeName->addItem(name);
    // The box starts with no choice although its list is filled, so no attribute is applied by
    // accident.
    fAttributeName->setCurrentIndex(-1);
    fAttributeName->clearEditText();
    fAttributeName->blockSignals(false);
    AttributeNameChanged();
}

void TMassEditItemForm::AttributeNameChanged()
{
    Button(u"btnApplyAttribute"_s)->setEnabled(!fAttributeName->currentText().isEmpty());
    // A value belongs to the name it was entered for, so changing the name drops both the old list
    // and the text in the edit field.
    fAttributeValue->clear();
    fAttributeValue->clearEditText();
    FillAttributeValues();
}

void TMassEditItemForm::FillAttributeValues()
{
    // The current text is the key for both sources below, the standard attribute's own values and
    // those already on the items.
    const QString name = fAttributeName->currentText();
    if (name.isEmpty())
        return;
    // A set sorts the values and drops duplicates. Unlike the names, values are compared with
    // case, so "Rock" and "rock" are offered separately.
    std::set<QString> values;
    if (auto* instance = dynamic_cast<TInstanceData*>(fInstance))
        if (const Ref<IStandardAttributes> standard = QueryRef<IStandardAttributes>(instance->GetStandardAttributes()))
            if (const Ref<IStandardAttribute> known = standard->FindByName(name))
                if (known->GetKind() == akDropDown || known->GetKind() == akDropDownList) {
                    const Ref<IStrings> predefined = known->GetValues();
                    for (int i = 0; i < predefined->GetCount(); ++i)
                        values.insert(predefined->GetItem(i));
                }
    {
        TReadScope read(*fPlaylist);
        for (int i = 0; i < fPlaylist->GetCount(); ++i)
            values.insert(fPlaylist->GetItem(i)->GetAttributes()->GetValue(name));
    }
    // Filling an empty combo box selects its first entry and writes it into the edit field. The
    // text is saved here and put back after the loop, so the first value does not pass for the
    // operator's choice.
    const QString typed = fAttributeValue->currentText();
    for (const QString& value : values)
        fAttributeValue->addItem(value);
    fAttributeValue->setEditText(typed);
}

// Wraps an export step so that its outcome lands in a progress task of its own. Since ordinary
// errors are caught here, ProcessItems sees each such item as done: there is no Retry question,
// and a run with failed files still counts as complete.
void TMassEditItemForm::Export(const QString& iTitle, const std::function<QString(IPlaylistItem* iItem)>& iExport)
{
    const QString question = Tr("Export metadata for all selected items?");
    if (!(OnConfirm ? OnConfirm(question) : ConfirmYesNo(question, false)))
        return;
    ProcessItems(
        [&](IPlaylistItem* iItem, IProgressIndicator* iProgress) {
            const Ref<IProgressIndicatorAccess> task = iProgress->StartProgress();
            // The file may be written already: an error is this item's result, the run goes on.
            try {
                task->SetResult(iExport(iItem));
            } catch (const ESilentAbort&) {
                // A cancel has to travel on to ProcessItems. Recorded as an item's error, it would
                // let the run carry on with the next file.
                throw;
            } catch (const std::exception& e) {
                task->SetError(QString::fromUtf8(e.what()));
            }
        },
        acNever, iTitle);
}

void TMassEditItemForm::AutoCue(TCuePositionTypes iTypes)
{
    // Empty when the constructor found no engine; the call then does nothing. Items that are not
    // files are skipped in the same quiet way.
    const Ref<IAutoCueEngine> engine = QueryRef<IAutoCueEngine>(fAutoCueEngine);
    if (!engine)
        return;
    ProcessItems(
        [&](IPlaylistItem* iItem, IProgressIndicator*) {
            if (iItem->IsFile())
                engine->PerformAutoCueItemSelective(iItem, iTypes, true);
        },
        acNoErrors, {});
}

void TMassEditItemForm::AnalyzeLoudness()
{
    // Made for the run; without one the factory's error is the answer.
    const Ref<ILoudnessAnalyzer> analyzer
        = QueryRef<ILoudnessAnalyzer>(FactoryOf(fInstance)->CreateObject(IID_ILoudnessAnalyzer, 0));
    if (!analyzer)
        throw Exception(u"No loudness analyzer"_s);
    ProcessItems(
        [&](IPlaylistItem* iItem, IProgressIndicator* iProgress) {
            // Only items offering the file interface can hold levels; others are passed over
            // before the file check.
            auto* file = dynamic_cast<IFileItem*>(iItem);
            if (!file)
                return;
            RequireFile(iItem);
            const Ref<IFileData> data = file->CreateFileData(apAnalyze);
            TLoudnessInfo info;
            const Ref<ISimpleProgressIndicatorAccess> task = iProgress->StartSimpleProgress(100, rmNone);
            // Turns the analyzer's position into percent of the 100 steps requested above: 441000
            // of 1764000 gives 25. A total of zero or less would make the division invalid, so
            // such reports are ignored.
            analyzer->AnalyzeFile(data.get(), info, [&](std::int64_t iPosition, std::int64_t iTotal) {
                if (iTotal > 0)
                    task->SetPosition(iPosition * 100 / iTotal);
            });
            // Levels are written only after AnalyzeFile has returned. If it throws, the item keeps
            // the levels it had and the error goes to ProcessItems.
            file->SetLevel(ltPeak, info.Levels[0]);
            file->SetLevel(ltTruePeak, info.Levels[1]);
            file->SetLevel(ltLoudness, info.Levels[2]);
        },
        acNever, Tr("Analyze loudness"));
}

void TMassEditItemForm::Normalize()
{
    // Read once before the loop, so one run uses the same method for all its files even if the
    // setting changes meanwhile.
    const QString method = fInstance->GetConfig()->ReadString(u"Sendalon"_s, u"Normalization"_s, u"Method"_s, QString());
    ProcessItems(
        [&](IPlaylistItem* iItem, IProgressIndicator* iProgress) {
            if (auto* file = dynamic_cast<IFileItem*>(iItem)) {
                RequireFile(iItem);
                // The item's indicator is handed on, so the file reports its own progress beneath
                // the item's title.
                file->Normalize(TEnum<TNormalizationMethod>::FromKey(method, nmTruePeak, true), iProgress);
            }
        },
        acNoErrors, {});
    // The files' levels are written whatever became of the run.
    fOK->setEnabled(true);
}

bool TMassEditItemForm::ProcessItems(
    const std::function<void(IPlaylistItem* iItem, IProgressIndicator* iProgress)>& iOperation, TAutoClose iAutoClose,
    const QString& iTitle)
{
    // The hooks replace the windows when set, which lets a run go through without user
    // interaction.
    const Ref<IProgressIndicator> progress = OnCreateProgress ? OnCreateProgress(iTitle, iAutoClose)
                                                              : CreateProgressFormIndicator(this, iTitle, iAutoClose);
    // The items are collected first under a read scope, which closes before the update scope below
    // opens. The loop then walks this list by its own references and needs no further lookup in
    // the playlist.
    std::vector<Ref<IPlaylistItem>> items;
    {
        TReadScope read(*fPlaylist);
        for (int i = 0; i < fPlaylist->GetCount(); ++i)
            items.push_back(fPlaylist->GetItem(i));
    }
    bool cancelled = false;
    {
        // Spans the whole run, including the time an error question is open, and closes before the
        // OK button is touched.
        TUpdateScope update(*fPlaylist);
        try {
            const Ref<IProgressIndicatorAccess> task = progress->StartProgressWithCount(std::int64_t(items.size()), rmNumber);
            bool ignoreAll = false;
            // There is no increment in the loop head because the outcome decides it. If item 1 of
            // three fails, Ignore moves i to 2, Retry leaves it at 1 so the same item runs again,
            // and Cancel sets the flag that ends the loop.
            for (std::size_t i = 0; i < items.size() && !cancelled;) {
                IPlaylistItem* item = items[i].get();
                // Made anew for each attempt, so a retried item starts with a fresh indicator.
                const Ref<IProgressIndicator> child = task->CreateProgressIndicator(item->GetTitle(), false, acNever);
                try {
                    iOperation(item, child.get());
                    ++i;
                } catch (const ESilentAbort&) {
                    // Stands before the general handler so that a cancel is never offered to the
                    // operator as an item's error; the outer handler takes it.
                    throw;
                } catch (const std::exception& e) {
                    const QString message = QString::fromUtf8(e.what());
                    // Once Ignore All has been chosen, later failures in this run pass without a
                    // question. The flag is local, so the next run asks again.
                    if (ignoreAll) {
                        ++i;
                        continue;
                    }
                    const int choice = OnItemError
                        ? OnItemError(item->GetTitle(), message)
                        : ShowChoiceDialog(Tr("Error"), item->GetTitle() + u":\n\n"_s + message,
                                           {Tr("Retry"), Tr("Ignore"), Tr("Ignore All"), Tr("Cancel")}, cdiError,
                                           mecIgnore);
                    switch (choice) {
                    case mecIgnore:
                        ++i;
                        break;
                    case mecIgnoreAll:
                        ignoreAll = true;
                        ++i;
                        break;
                    case mecCancel:
                        cancelled = true;
                        break;
                    default:  // Retry, or the dialog closed: the same item again.
                        break;
                    }
                }
            }
        } catch (const ESilentAbort&) {
            // The progress window's Cancel.
            cancelled = true;
        }
    }
    // Cancelling undoes nothing: items handled before it keep their changes, and OK stays as it
    // was, so it remains enabled if an earlier run completed. An empty playlist counts as a
    // complete run.
    if (!cancelled)
        fOK->setEnabled(true);
    return !cancelled;
}
