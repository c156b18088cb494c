#include "library_export_dialogs.h"

#include "classes/files/file_tools.h"
#include "classes/model/instance_data.h"
#include "classes/model/update_object.h"
#include "classes/xml/strings.h"
#include "gui/dialogs/dialogs.h"
#include "gui/files/playlist_dialogs.h"
#include "playlistio/storage/playlist_storage.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString kPreferences = u"preferences"_s;

}  // namespace

TInputQueryHistoryForm::TInputQueryHistoryForm(QWidget* iOwner, const QString& iDefaultValue, const QString& iPrompt,
                                               const QString& iCaption, const QString& iHistorySection,
                                               IInstanceData* iInstance)
    : QDialog(iOwner), fInstance(iInstance), fHistorySection(iHistorySection), fPrompt(new QLabel(iPrompt + u':', this)),
      fValue(new QComboBox(this))
{
    setWindowTitle(iCaption);
    fValue->setEditable(true);
    // The history is kept in its own order: the combo must neither sort nor add entries itself.
    fValue->setInsertPolicy(QComboBox::NoInsert);
    // Formats differ by case ("%a" and "%A"): a typed text must never turn into an entry that
    // matches it but for case, which the combo's completion and its end of editing would do.
    if (fValue->completer())
        fValue->completer()->setCaseSensitivity(Qt::CaseSensitive);
    fValue->setMinimumWidth(360);
    fPrompt->setBuddy(fValue);
    // Without a configuration there is no history to offer or keep; the box still asks.
    IConfiguration* config = fInstance ? fInstance->GetConfig() : nullptr;
    Ref<IStrings> history = config ? config->ReadSectionItems(kPreferences, fHistorySection) : Ref<IStrings>();
    for (int i = 0; history && i < history->GetCount(); ++i)
        fValue->addItem(history->GetItem(i));
    fValue->setEditText(!iDefaultValue.isEmpty() || fValue->count() == 0 ? iDefaultValue : fValue->itemText(0));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fPrompt);
    layout->addWidget(fValue);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString TInputQueryHistoryForm::GetValue() const { return result() == Accepted ? fAcceptedValue : fValue->currentText(); }

void TInputQueryHistoryForm::accept()
{
    // As typed: closing the dialog ends the combo's editing, which may still change its text.
    fAcceptedValue = fValue->currentText();
    const QString& text = fAcceptedValue;
    IConfiguration* config = fInstance ? fInstance->GetConfig() : nullptr;
    if (!text.isEmpty() && config) {
        Ref<IStrings> history = config->ReadSectionItems(kPreferences, fHistorySection);
        Ref<IStrings> updated = MakeRef<TStringsAdapter>();
        updated->Add(text);
        // Exactly equal only: "Song" and "song" are different formats to keep.
        for (int i = 0; history && i < history->GetCount(); ++i)
            if (history->GetItem(i) != text)
                updated->Add(history->GetItem(i));
        config->WriteSectionItems(kPreferences, fHistorySection, updated.get());
    }
    QDialog::accept();
}

bool InputQueryWithHistory(IInstanceData* iInstance, const QString& iHistorySection, const QString& iCaption,
                           QString& ioValue, const QString& iPrompt)
{
    if (!DialogsAreInteractive())
        return false;
    TInputQueryHistoryForm form(QApplication::activeWindow(), ioValue, iPrompt, iCaption, iHistorySection, iInstance);
    if (form.exec() != QDialog::Accepted)
        return false;
    ioValue = form.GetValue();
    return true;
}

bool SaveLibraryExportFile(const QString& iFilter, const QString& iDefaultExtension, QString& ioFilename)
{
    TFileDialogRequest request;
    request.Save = true;
    request.Filters = FileDialogNameFilters(iFilter);
    request.DefaultSuffix = iDefaultExtension;
    request.DefaultFilename = ioFilename;
    TFileDialogAnswer answer;
    if (!ShowFileDialog(request, answer) || answer.Files.isEmpty())
        return false;
    ioFilename = answer.Files.front();
    return true;
}

bool SaveLibraryExportPlaylist(IInstanceData* iInstance, const QString& iCaption, QString& ioFilename,
                               QString& ioExporterClass)
{
    QString filename;
    Ref<IPlaylistExporter> exporter;
    if (!SavePlaylistFileInteractive(iInstance, iCaption, ioExporterClass, filename, exporter, ioFilename))
        return false;
    // The operator confirmed: an exporter that cannot be stored by class must not read as Cancel.
    Ref<IUpdateObject> object = QueryRef<IUpdateObject>(exporter);
    if (!object)
        throw EPlaylistStorageError(u"The chosen playlist exporter has no class ID to store"_s);
    ioFilename = filename;
    ioExporterClass = object->GetObjectClassID();
    return true;
}
