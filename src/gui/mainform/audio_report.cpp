/*
 * Turns the instance's playback and record sides into one plain text, built by the same helper run
 * twice, and hands it over as a finished string, so later device changes show only after another
 * refresh.
 */
#include "gui/mainform/audio_report.h"

#include "app/instance/instance.h"
#include "audio/input/audio_device_list.h"
#include "audio/routing/audio_routing.h"
#include "classes/system/bug_report.h"
#include "classes/xml/strings.h"

namespace {

const QString kEnd = QStringLiteral("\r\n");

// Either pointer may be null: the headings and the "default=" line are still written, so the
// layout stays the same.
void AddPart(QString& ioText, const QString& iTitle, IAudioDeviceList* iDevices, IAudioRouting* iRouting,
             const QString& iDevicesTitle, bool iLast)
{
    ioText += iTitle + kEnd + kEnd;
    Ref<IAudioDevice> defaultDevice = iDevices ? iDevices->GetDefaultDevice() : Ref<IAudioDevice>();
    ioText += QStringLiteral("default=") + (defaultDevice ? defaultDevice->GetID() : QString()) + kEnd;
    if (Ref<IStrings> assignment = iRouting ? iRouting->GetAssignment() : Ref<IStrings>())
        for (int i = 0; i < assignment->GetCount(); ++i)
            ioText += assignment->GetItem(i) + kEnd;
    ioText += kEnd + kEnd;
    ioText += iDevicesTitle + kEnd + kEnd;
    if (iDevices) {
        // Held across the whole loop, so that the count and the indexes refer to the same list.
        TReadScope lock(*iDevices);
        // Empty entries are skipped. Both values go into one arg() call, so a "%2" inside a device
        // ID is not replaced in turn.
        for (int i = 0; i < iDevices->GetCount(); ++i)
            if (Ref<IAudioDevice> device = iDevices->GetAudioDevice(i))
                ioText += QStringLiteral("%1: %2").arg(device->GetID(), device->GetSummary()) + kEnd;
    }
    if (!iLast)
        ioText += kEnd + kEnd;
}

}  // namespace

// iInstance must not be null; it is used unchecked.
QString GetAudioDeviceReport(TInstanceData* iInstance)
{
    QString text;
    AddPart(text, QStringLiteral("Playback Assignment:"), iInstance->GetPlaybackDevices(), iInstance->GetPlaybackRouting(),
            QStringLiteral("Playback Devices:"), false);
    AddPart(text, QStringLiteral("Record Assignment:"), iInstance->GetRecordDevices(), iInstance->GetRecordRouting(),
            QStringLiteral("Record Devices:"), true);
    return text;
}

void RefreshAudioDeviceReport(TInstanceData* iInstance)
{
    SetBugReportSection(QStringLiteral("audio"), GetAudioDeviceReport(iInstance));
}
