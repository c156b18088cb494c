#pragma once
// The dialogs of the library exporters' interactive setup, for the database management window:
// the save-file dialog on a format's filter, an input box that remembers what was entered
// before, and the playlist save dialog that picks the playlist format as well. The studio's
// start-up hands them to the exporters (SetLibraryExportDialogs).
//
// GUI thread. Without a display every dialog answers Cancel (see dialogs.h).
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

class IInstanceData;
class QComboBox;
class QLabel;

// One-line input whose drop-down offers the entries kept in part "preferences", section
// iHistorySection ("Item0" newest first); none without an instance or configuration. The text starts as iDefaultValue, or the newest entry
// when that is empty. OK with a text moves it to the top of the history (no duplicates, no
// length limit); OK with an empty text leaves the history alone.
class TInputQueryHistoryForm : public QDialog {
public:
    TInputQueryHistoryForm(QWidget* iOwner, const QString& iDefaultValue, const QString& iPrompt,
                           const QString& iCaption, const QString& iHistorySection, IInstanceData* iInstance);

    QString GetValue() const;
    QComboBox* ValueBox() const { return fValue; }
    QLabel* PromptLabel() const { return fPrompt; }

    void accept() override;

private:
    IInstanceData* fInstance;
    QString fHistorySection;
    QLabel* fPrompt;
    QComboBox* fValue;
    QString fAcceptedValue;
};

// Shows TInputQueryHistoryForm: true and the entered text in ioValue on OK, false (ioValue
// unchanged) on Cancel. ioValue going in is the default text.
bool InputQueryWithHistory(IInstanceData* iInstance, const QString& iHistorySection, const QString& iCaption,
                           QString& ioValue, const QString& iPrompt);

// A save dialog (the overwrite prompt on) over the filters of iFilter, adding iDefaultExtension
// to a name typed without one, starting at ioFilename: true and the chosen name when confirmed.
bool SaveLibraryExportFile(const QString& iFilter, const QString& iDefaultExtension, QString& ioFilename);

// The playlist save dialog over every registered playlist exporter, starting at the stored file
// with the stored exporter's type preselected: true, the file and the class ID of the chosen
// exporter when confirmed (both unchanged on Cancel). EPlaylistStorageError when the chosen
// exporter has no class ID to store.
bool SaveLibraryExportPlaylist(IInstanceData* iInstance, const QString& iCaption, QString& ioFilename,
                               QString& ioExporterClass);
