#pragma once
// "Mass Edit": one operation over several playlist items at once. The caller hands in copies of
// the selected items; each button runs its operation over every copy with a progress window
// and asks about each item that fails (Retry, Ignore, Ignore All, Cancel). OK is enabled once a
// run has gone through all items; the caller then copies the edited copies back onto the items
// they were made from, and Cancel throws them away. Apply rows, re-reads, durations, auto cue
// and loudness change only the copies; the exports and normalisation write the files at once,
// and Cancel does not undo that.
//
// GUI thread.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"
#include "classes/persist/progress.h"
#include "classes/texts/colour_text.h"

#include <QtWidgets/QDialog>

#include <functional>

class IInstanceData;
class IPlaylist;
class IPlaylistItem;
class IProgressIndicator;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QToolButton;
class TTextPlaylistTreeView;

// What the operator chose for an item that failed.
enum TMassEditErrorChoice { mecRetry, mecIgnore, mecIgnoreAll, mecCancel };

class TMassEditItemForm : public QDialog {
public:
    // iDBAccess: the database whose attribute values are offered (may be null; not used yet).
    TMassEditItemForm(QWidget* iOwner, IInstanceData* iInstance, IPlaylist* iPlaylist,
                      bool iAllowDatabaseImportExport, IInterface* iDBAccess);
    ~TMassEditItemForm() override;

    // Asked for each failing item (its title and the error's message); the default is the
    // choice dialog ("Error", Ignore being the default button). Any answer other than the four
    // runs the item again.
    std::function<int(const QString& iTitle, const QString& iMessage)> OnItemError;
    // The progress of a run; the default is a progress window.
    std::function<Ref<IProgressIndicator>(const QString& iTitle, TAutoClose iAutoClose)> OnCreateProgress;
    // The Yes/No question before an export (No is the default); the default is the message box.
    std::function<bool(const QString& iText)> OnConfirm;

    // Runs iOperation over every item in order inside one update of the list, each with a
    // nested progress indicator titled with the item's title; false when the run was cancelled.
    // OK is enabled after a complete run.
    bool ProcessItems(const std::function<void(IPlaylistItem* iItem, IProgressIndicator* iProgress)>& iOperation,
                      TAutoClose iAutoClose, const QString& iTitle);

    // The editors and buttons, for the owner's tests.
    QLineEdit* TitleEdit() const { return fTitle; }
    QLineEdit* ArtistEdit() const { return fArtist; }
    QLineEdit* EndTypeEdit() const { return fEndType; }
    QComboBox* ItemTypeBox() const { return fItemType; }
    QPlainTextEdit* CommentEdit() const { return fComment; }
    QComboBox* AttributeNameBox() const { return fAttributeName; }
    QComboBox* AttributeValueBox() const { return fAttributeValue; }
    QSpinBox* AmplificationEdit() const { return fAmplification; }
    QPushButton* OKButton() const { return fOK; }
    // The button with this object name ("btnApplyTitle", "btnResetColor", ...).
    QPushButton* Button(const QString& iName) const;
    TTextPlaylistTreeView* ItemList() const { return fTreeView; }
    // The colour the colour row applies (clNone after "Reset").
    TColor SwatchColor() const;
    void SetSwatchColor(TColor iColor);

private:
    void LoadCommonValues();
    void AttributeNameChanged();
    void FillAttributeValues();
    QPushButton* AddButton(const QString& iName, const QString& iCaption, std::function<void()> iClick);
    void ShowSwatch();
    // An export: asked first; each item's result (or error) goes to its own task.
    void Export(const QString& iTitle, const std::function<QString(IPlaylistItem* iItem)>& iExport);
    void AutoCue(SendalonTypes::TCuePositionTypes iTypes);
    void AnalyzeLoudness();
    void Normalize();

    IInstanceData* fInstance;
    Ref<IPlaylist> fPlaylist;
    bool fAllowDatabaseImportExport;
    TTextPlaylistTreeView* fTreeView = nullptr;
    QLineEdit* fTitle = nullptr;
    QLineEdit* fArtist = nullptr;
    QLineEdit* fEndType = nullptr;
    QComboBox* fItemType = nullptr;
    QPlainTextEdit* fComment = nullptr;
    QComboBox* fAttributeName = nullptr;
    QComboBox* fAttributeValue = nullptr;
    QToolButton* fSwatch = nullptr;
    TColor fSwatchColor = clNone;
    QSpinBox* fAmplification = nullptr;
    QPushButton* fOK = nullptr;
    QPushButton* fCancel = nullptr;
    Ref<IInterface> fAutoCueEngine;
    Ref<IInterface> fLoudnessAnalyzer;
};
