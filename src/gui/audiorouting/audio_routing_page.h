#pragma once
// The "Audio Routing" page: which device each node of the playback and of the record routing
// uses (players per region, the default and pre-listen outputs, item-type outputs, inputs),
// each routing shown as a tree on its own tab. The page edits copies of the instance's two
// routings: "Select..." picks a device with the pickers, "Repair" binds every node that was
// found only by its device's old display name to that device's current ID, "Load..." and
// "Save..." exchange the assignments with an INI file (sections "Playback" and "Recording", one
// node ID = device ID line each). ApplySettings hands the assignments to the instance's
// routings; SaveSettings writes them to part "devices" and the item types that get routing
// nodes of their own to part "Sendalon", section "RoutableItemTypes" (read at start-up), and
// keeps the device lists' history of display names. GUI thread only.
#include "audio/routing/audio_routing.h"
#include "gui/config/page_base.h"

#include <functional>

class IFactory;
class QListWidget;
class QPushButton;
class QTabWidget;
class TAudioRoutingTreeView;
class TBaseSelectAudioDeviceForm;

// What the page asks the operator; each unset one is a message box or a file dialog.
struct TAudioRoutingPagePrompts {
    std::function<bool(const QString& iQuestion)> ConfirmYesNo;
    // The file to save to (iSave) or load from; empty: cancelled.
    std::function<QString(bool iSave)> FileName;
    std::function<void(const QString& iText)> ShowError;
};

class TAudioRoutingConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TAudioRoutingConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);

    TAudioRoutingConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                TSkinManager* iSkinManager = nullptr);
    ~TAudioRoutingConfigPageForm() override;

    void ApplySettings() override;
    void SaveSettings() override;
    void InstanceChanged() override;

    void SetPrompts(TAudioRoutingPagePrompts iPrompts) { fPrompts = std::move(iPrompts); }

    // The actions, as their buttons run them.
    void SelectDevice();
    void Repair();
    void LoadFromFile();
    void SaveToFile();

    // The page's copies and their trees; the Playback tab is 0, Recording 1, Item Types 2.
    IAudioRouting* PlaybackRouting() const;
    IAudioRouting* RecordRouting() const;
    TAudioRoutingTreeView* PlaybackTree() const { return fPlaybackTree; }
    TAudioRoutingTreeView* RecordTree() const { return fRecordTree; }
    QTabWidget* Tabs() const { return fTabs; }
    QListWidget* ItemTypes() const { return fItemTypes; }
    QPushButton* SelectButton() const { return fSelect; }
    QPushButton* RepairButton() const { return fRepair; }
    QPushButton* LoadButton() const { return fLoad; }
    QPushButton* SaveButton() const { return fSave; }
    // Enables "Select..." and "Repair" for the active tab.
    void UpdateActions();

private:
    // The routing copies and trees made from the instance's routings (their nodes and
    // assignments).
    void CreateRoutings();
    // The two copies take these assignments; the trees and actions follow.
    void PutAssignments(IStrings* iPlayback, IStrings* iRecording);
    bool RecordTabActive() const;
    TAudioRoutingTreeView* ActiveTree() const;
    IAudioRouting* ActiveRouting() const;
    bool Confirm(const QString& iQuestion);
    QString AskFileName(bool iSave);
    void ShowError(const QString& iText);

    TAudioRoutingPagePrompts fPrompts;
    Ref<TPlaybackAudioRouting> fPlaybackRouting;
    Ref<TRecordAudioRouting> fRecordRouting;
    QTabWidget* fTabs = nullptr;
    QWidget* fPlaybackTab = nullptr;
    QWidget* fRecordTab = nullptr;
    TAudioRoutingTreeView* fPlaybackTree = nullptr;
    TAudioRoutingTreeView* fRecordTree = nullptr;
    QListWidget* fItemTypes = nullptr;
    QPushButton* fSelect = nullptr;
    QPushButton* fRepair = nullptr;
    QPushButton* fLoad = nullptr;
    QPushButton* fSave = nullptr;
};

// Registers the page (at start-up).
void RegisterAudioRoutingConfigPage(IFactory* iFactory);
