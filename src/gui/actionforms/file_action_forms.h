#pragma once
// The dialogs of the actions that work a file: any file action (the file name with a browse
// button using the action's own filter) and the playlist actions (besides the file: the importer,
// the import tasks for files the playlist names, and the playlist options).
//
// The importer list offers "(automatic)" (the importer registered for the file's extension) and
// the factory's playlist importers. A stored importer this program does not have (a list file
// from another installation, a plug-in removed) is shown as missing and kept as stored unless the
// operator picks another entry; so is one stored under another of an importer's IDs. GUI thread
// only.
#include "gui/config/action_dialog.h"

class QListWidget;
class QPushButton;

class TBaseFileActionConfigForm : public TBaseActionConfigForm {
    SENDALON_CLASS(TBaseFileActionConfigForm, TBaseActionConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBaseFileActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                              TSkinManager* iSkinManager = nullptr);
    QLineEdit* Filename() const { return fFilename; }
    QPushButton* Browse() const { return fBrowse; }
    // The "General" tab, for descendants' groups below the file name's.
    QWidget* GeneralPage() const { return fGeneral; }

private:
    void BrowseClick();

    QWidget* fGeneral;
    QLineEdit* fFilename;
    QPushButton* fBrowse;
};

class TPlaylistActionConfigForm : public TBaseFileActionConfigForm {
    SENDALON_CLASS(TPlaylistActionConfigForm, TBaseFileActionConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TPlaylistActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                              TSkinManager* iSkinManager = nullptr);
    // "(automatic)", then the importers' descriptions; each entry's data is the class ID stored.
    QComboBox* FileFormat() const { return fFileFormat; }
    QListWidget* ImportTasks() const { return fImportTasks; }
    QListWidget* PlaylistOptions() const { return fPlaylistOptions; }

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    QComboBox* fFileFormat;
    QListWidget* fImportTasks;
    QListWidget* fPlaylistOptions;
    int fLoadedFormatIndex = -1;
};

// Registers the two dialogs (at start-up).
void RegisterFileActionConfigDialogs(IFactory* iFactory);
