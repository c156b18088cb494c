#pragma once
// The dialog of playlist import settings (IPlaylistImportSettings): where an hour's or a block's
// playlist comes from. "File" imports files of a registered playlist format from a folder by a
// file name template; any registered external importer (IExtPlaylistImporter) fetches it from
// an outside system with a configuration of its own, edited through that importer's dialog.
// The file groups are greyed while an external source is chosen; their values are saved all the
// same. A stored source or format that is no longer registered shows as "File", respectively as
// the first format, and is saved as what is shown. GUI thread only.
#include "gui/config/dialog_base.h"

#include <QtCore/QStringList>

class IConfigValues;
class IFactory;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;

class TPlaylistImportSettingsConfigForm : public TBaseConfigForm {
    SENDALON_CLASS(TPlaylistImportSettingsConfigForm, TBaseConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TPlaylistImportSettingsConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                      TSkinManager* iSkinManager = nullptr);
    ~TPlaylistImportSettingsConfigForm() override;

    QComboBox* ExtSource() const { return fExtSource; }
    QPushButton* ExtConfigButton() const { return fExtConfigButton; }
    QComboBox* FileFormat() const { return fFileFormat; }
    QComboBox* ImportStyle() const { return fImportStyle; }
    QComboBox* HourSplitMode() const { return fHourSplitMode; }
    QLineEdit* HourSplitParameter() const { return fHourSplitParameter; }
    QComboBox* BlockSplitMode() const { return fBlockSplitMode; }
    QLineEdit* BlockSplitParameter() const { return fBlockSplitParameter; }
    QLineEdit* SourceFolder() const { return fSourceFolder; }
    QLineEdit* FilenameFormat() const { return fFilenameFormat; }
    QLineEdit* AudioFileFolder() const { return fAudioFileFolder; }
    QLineEdit* AudioFileExtension() const { return fAudioFileExtension; }
    QComboBox* DefaultItemType() const { return fDefaultItemType; }
    QListWidget* FileImportTasks() const { return fFileImportTasks; }
    QGroupBox* FileGroup() const { return fFileGroup; }
    QGroupBox* LocationGroup() const { return fLocationGroup; }
    QGroupBox* AudioGroup() const { return fAudioGroup; }
    QGroupBox* TasksGroup() const { return fTasksGroup; }
    // The external importer's configuration as edited so far.
    Ref<IConfigValues> EditedExtConfig() const;
    // "Configure...": the chosen external importer's own dialog over the edited configuration,
    // taken back only when that dialog ends with OK.
    void ConfigureExtSource();

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    void UpdateControls();
    // The folder selection dialog for iEdit.
    void ChooseFolder(QLineEdit* iEdit, const QString& iTitle);

    QStringList fExtClassIDs;     // by source entry, after "File"
    QStringList fFormatClassIDs;  // by format entry
    Ref<IConfigValues> fExtConfig;
    QComboBox* fExtSource;
    QPushButton* fExtConfigButton;
    QComboBox* fFileFormat;
    QComboBox* fImportStyle;
    QComboBox* fHourSplitMode;
    QLineEdit* fHourSplitParameter;
    QComboBox* fBlockSplitMode;
    QLineEdit* fBlockSplitParameter;
    QLineEdit* fSourceFolder;
    QLineEdit* fFilenameFormat;
    QLineEdit* fAudioFileFolder;
    QLineEdit* fAudioFileExtension;
    QComboBox* fDefaultItemType;
    QListWidget* fFileImportTasks;
    QGroupBox* fFileGroup;
    QGroupBox* fLocationGroup;
    QGroupBox* fAudioGroup;
    QGroupBox* fTasksGroup;
};

// The dialog for iFactory; the studio front end installs it with its configuration dialogs.
void RegisterPlaylistImportSettingsConfigDialog(IFactory* iFactory);
