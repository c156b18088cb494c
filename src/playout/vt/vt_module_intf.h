#pragma once
// The voice-tracking module as the rest of the program sees it. The module itself (its
// settings, the recorder's routing nodes and commands, the NOVT/ISVT filter) lives with the
// remotes, above the file encoder it keeps settings for; the cartwall and the remote base only
// ask whether it is there and whether a recording runs, so its interface sits here, below both.
//
// A recorder calls VTStarted when it opens and VTStopped when it closes. The module counts the
// open recorders and tells its observers and the subscribers of the message types MSG_VT_START
// when the first one opens and MSG_VT_STOP when the last one closes (no data).
#include "app/factory/module_registry.h"
#include "audio/core/audio_intf.h"  // IFileDSPPluginList
#include "classes/enums/enum_types.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <optional>

class IFileEncoderSettings;

using VTTypes::TVTOption;
using VTTypes::TVTOptions;

inline constexpr QUuid IID_IVTModule {0x4801821B, 0x32B1, 0x4578, 0xB1, 0x3D, 0x28, 0xBF, 0x77, 0xC6, 0x14, 0x57};
inline constexpr QUuid IID_IVTCartwallModule {0x4B177017, 0x0BD8, 0x44B8, 0xBE, 0x85, 0x9F,
                                              0xA7,       0xE7,   0x14,   0xEE, 0x42};

class IVTModule : public virtual IModule {
public:
    virtual TVTOptions GetOptions() = 0;
    virtual void SetOptions(TVTOptions iValue) = 0;
    // The folder of recorded voice tracks, absolute.
    virtual QString GetOutputFolder() = 0;
    virtual void SetOutputFolder(const QString& iValue) = 0;
    // The format of recorded voice tracks; the module's own object.
    virtual Ref<IFileEncoderSettings> GetFileEncoderSettings() = 0;
    virtual SendalonGUITypes::TProgressBarOptions GetProgressBarOptions() = 0;
    virtual void SetProgressBarOptions(SendalonGUITypes::TProgressBarOptions iValue) = 0;
    // The effects every recorded track goes through; the module's own list.
    virtual Ref<IFileDSPPluginList> GetDefaultEffects() = 0;
    // A recorder opened / closed.
    virtual void VTStarted() = 0;
    virtual void VTStopped() = 0;
    // Whether at least one recorder is open.
    virtual bool IsStarted() = 0;
};

// A module whose presence lets the recorder capture the cartwall.
class IVTCartwallModule : public virtual IModule { };

// The instance's voice-tracking module; null when it has none (or no module list).
Ref<IVTModule> FindVTModule(IInstanceData* iInstance);
// Whether the instance has a module that lets the recorder capture the cartwall.
bool HasVTCartwallModule(IInstanceData* iInstance);

// The command a text written behind the prefix "NOVT " (runs only while no recorder is open) or
// "ISVT " (only while one is) stands for, given whether a recorder is open: the rest of the
// text after the prefix's five characters, which may be empty. None for any other text, and for
// a prefix whose condition does not hold. The prefixes are matched in any letter case, as the
// command language matches its words.
std::optional<QString> VTFilteredCommand(const QString& iText, bool iStarted);
