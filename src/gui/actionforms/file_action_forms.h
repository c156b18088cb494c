#pragma once
// The dialogs of the actions that work a file or a stream: any file action (the file name with a
// browse button using the action's own filter), the playlist actions (besides the file: the
// importer, the import tasks for files the playlist names, and the playlist options), the network
// file actions (URL and the item's title) and the stream actions (besides those, how long the
// stream plays: "unlimited" or a duration, "s", "m:ss" or "h:mm:ss" with up to three decimals; a
// text that is no duration is refused, not stored as "unlimited").
//
// The importer list offers "(automatic)" (the importer registered for the file's extension) and
// the factory's playlist importers. A stored importer this program does not have (a list file
// from another installation, a plug-in removed) is shown as missing and kept as stored unless the
// operator picks another entry; so is one stored under another of an importer's IDs. GUI thread
// only.
#include "gui/config/action_dialog.h"

class QListWidget;
class QPushButton;
class QRadioButton;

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

protected:
    // "...": a file dialog with the action's own filter, opened at the edited name.
    virtual void BrowseClick();

private:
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

class TURLActionConfigForm : public TBaseActionConfigForm {
    SENDALON_CLASS(TURLActionConfigForm, TBaseActionConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TURLActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                         TSkinManager* iSkinManager = nullptr);
    QLineEdit* URL() const { return fURL; }
    QLineEdit* ItemTitle() const { return fItemTitle; }

protected:
    QWidget* GeneralPage() const { return fGeneral; }

private:
    QWidget* fGeneral;
    QLineEdit* fURL;
    QLineEdit* fItemTitle;
};

class TStreamActionConfigForm : public TURLActionConfigForm {
    SENDALON_CLASS(TStreamActionConfigForm, TURLActionConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TStreamActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                            TSkinManager* iSkinManager = nullptr);
    QRadioButton* Unlimited() const { return fUnlimited; }
    QRadioButton* Limited() const { return fLimited; }
    // Enabled exactly while Limited is checked.
    QLineEdit* Duration() const { return fDuration; }

protected:
    void DoLoad() override;
    void DoSave() override;
    void Validate(QString& oError, QWidget*& oControl) override;

private:
    // The typed duration in seconds; false for a text that is no duration.
    bool TypedDuration(double& oSeconds) const;

    QRadioButton* fUnlimited;
    QRadioButton* fLimited;
    QLineEdit* fDuration;
};

// A duration as "m:ss" or "h:mm:ss", with ".zzz" when it has a fraction of a second.
QString FormatStreamDuration(double iSeconds);

// Registers the four dialogs (at start-up).
void RegisterFileActionConfigDialogs(IFactory* iFactory);
