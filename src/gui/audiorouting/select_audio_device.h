#pragma once
// The device pickers of the audio routing page: a modal dialog that offers the devices of one
// direction for one routing node. Entry 0, "Not set (use default)", takes the node's own
// assignment away; every other entry is a device of the instance's list whose class the node
// does not block, ordered by the device's sort order and then by display name (digit runs as
// numbers). While the dialog is open the operator can try the highlighted device: the playback
// picker plays a 1 kHz tone on it, the record picker shows its input level. At most one test
// runs, and never longer than the dialog. Whether the test box is ticked is remembered for the
// next picker of either kind (unticked at start-up). GUI thread only.
#include "classes/model/interface.h"
#include "gui/forms/instance_form.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <vector>

class IAudioDevice;
class IAudioDeviceList;
class IAudioSink;
class IAudioSource;
class IRecordDevice;
class IStreamPlaylistItem;
class QCheckBox;
class QEventLoop;
class QListWidget;
class QPushButton;
class QWidget;
class TPeakmeter;

class TBaseSelectAudioDeviceForm : public TBaseInstanceForm {
public:
    // iBlockClasses: device classes not offered (exact comparison); iSelectedDeviceID: the entry
    // selected at first (none matching: entry 0); iDevices: the instance's list of the wanted
    // direction, read once here.
    TBaseSelectAudioDeviceForm(QWidget* iOwner, const QStringList& iBlockClasses, const QString& iSelectedDeviceID,
                               IAudioDeviceList* iDevices, IInstanceData* iInstance);
    ~TBaseSelectAudioDeviceForm() override;

    // Shows the dialog until "Select" or "Cancel" (or a double-click, Enter, Escape, the close
    // box) ends it; true for "Select".
    bool ShowModal();
    // The chosen device's ID; empty for entry 0.
    QString GetSelectedID() const;

    // The devices offered, in the order of the list's entries 1, 2, ...
    const std::vector<Ref<IAudioDevice>>& Devices() const { return fDeviceArray; }
    QListWidget* DeviceList() const { return fList; }
    QCheckBox* TestBox() const { return fTest; }
    QPushButton* SelectButton() const { return fSelect; }
    QPushButton* CancelButton() const { return fCancel; }

    void SelectClick();
    void CancelClick();

protected:
    // The test of one device; both do nothing in the base. A derived picker stops its test in
    // its own destructor (the base cannot reach it there).
    virtual void StartTest(IAudioDevice* iDevice);
    virtual void StopTest();

    // The form's first show starts the test when the box is ticked and a device is selected.
    void RestorePosition() override;
    void keyPressEvent(QKeyEvent* iEvent) override;
    void closeEvent(QCloseEvent* iEvent) override;

    // The device of the selected entry; null for entry 0 or no selection.
    IAudioDevice* SelectedDevice() const;
    // Stops any test and starts one for the selected device when the box is ticked.
    void RestartTest();
    // Where a derived picker puts its own controls (between the list and the buttons).
    QWidget* ExtraPanel() const { return fExtra; }

private:
    void Finish(bool iSelected);

    std::vector<Ref<IAudioDevice>> fDeviceArray;
    QString fSelectedDeviceID;
    QListWidget* fList = nullptr;
    QCheckBox* fTest = nullptr;
    QPushButton* fSelect = nullptr;
    QPushButton* fCancel = nullptr;
    QWidget* fExtra = nullptr;
    QEventLoop* fLoop = nullptr;
    bool fResult = false;
};

class TSelectPlaybackDeviceForm : public TBaseSelectAudioDeviceForm {
public:
    TSelectPlaybackDeviceForm(QWidget* iOwner, const QStringList& iBlockClasses, const QString& iSelectedDeviceID,
                              IAudioDeviceList* iDevices, IInstanceData* iInstance);
    ~TSelectPlaybackDeviceForm() override;

    // The source playing the tone now; null while no test runs.
    IAudioSource* TestSource() const { return fTestSource.get(); }

protected:
    // Opens the device and plays the test item's "sine:1000" on it; a device that cannot be
    // opened raises its error to the handler (the GUI's error report).
    void StartTest(IAudioDevice* iDevice) override;
    void StopTest() override;

private:
    Ref<IStreamPlaylistItem> fTestItem;
    Ref<IAudioSource> fTestSource;
    Ref<IAudioSink> fTestSink;
};

class TSelectRecordDeviceForm : public TBaseSelectAudioDeviceForm {
public:
    TSelectRecordDeviceForm(QWidget* iOwner, const QStringList& iBlockClasses, const QString& iSelectedDeviceID,
                            IAudioDeviceList* iDevices, IInstanceData* iInstance);
    ~TSelectRecordDeviceForm() override;

    TPeakmeter* Peakmeter() const { return fPeakmeter; }
    // The device measured now; null while no test runs.
    IRecordDevice* TestDevice() const { return fLastTestDevice.get(); }

protected:
    // Takes the device and shows its level; a device that cannot be taken is reported ("Error
    // opening record device %s: %s") and the dialog stays usable.
    void StartTest(IAudioDevice* iDevice) override;
    void StopTest() override;

private:
    QWidget* fPanel = nullptr;
    TPeakmeter* fPeakmeter = nullptr;
    Ref<IRecordDevice> fLastTestDevice;
};
