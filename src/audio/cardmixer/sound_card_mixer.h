#pragma once
// The sound card's own mixer as scripts and the mixer actions see it: a mixer by index, its
// destination lines, and per line (a connection of a destination) mute and a left and right
// volume from 0 to 65535.
//
// On this system the mixers are ALSA's simple mixers. Mixer index 0 is the control device
// "default" (whatever the machine's ALSA configuration makes of it: a card, or the sound
// server's volume through a control plugin); the cards follow in card order ("hw:0" is index 1).
// A mixer's destinations are its playback direction and then its capture direction, each
// counted only when it has a simple element; a destination's connections are the simple
// elements of that direction in ALSA's order. Connection -1 addresses the whole direction:
// every element of it (the "all channels" of the mixer actions). Volumes are scaled linearly
// from the element's own range to 0..65535; a mono element reads the same on both sides and
// takes the left value. Muted means the element's switch is off.
//
// Reading a line without the control asked for (no volume, no switch) or an index out of range
// leaves the outputs as they were; a change there (mute, unmute, a volume) raises EMixerError, as
// does a control that refuses the change, so a caller never takes a change that did not happen
// for done. Lines are found again by their element's name on each call: a control the driver or
// the sound server removed meanwhile is a line that is gone. Calls run on the caller's thread;
// each user holds an object of its own. Any thread.
#include "classes/model/interface.h"
#include "classes/system/exception.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

// A mixer index that names no mixer, a mixer that cannot be opened, or a change it cannot make.
SENDALON_EXCEPTION(EMixerError, Exception);

inline constexpr QUuid IID_IMixer{0x8C2E41B7, 0x0F93, 0x4A5D, 0xB6, 0x1C, 0x72, 0xD4, 0x09, 0xE8, 0x35, 0xAF};

class IMixer : public virtual IInterface {
public:
    virtual QString GetProductName() = 0;
    virtual int GetDestinationCount() = 0;
    virtual void Mute(int iDestination, int iConnection) = 0;
    virtual void Unmute(int iDestination, int iConnection) = 0;
    virtual bool IsMuted(int iDestination, int iConnection) = 0;
    virtual void GetVolume(int iDestination, int iConnection, int& oLeft, int& oRight) = 0;
    // The mute state stays as it is.
    virtual void SetVolume(int iDestination, int iConnection, int iLeft, int iRight) = 0;

    // For the forms that pick a line: "Playback" or "Capture"; empty out of range.
    virtual QString GetDestinationName(int iDestination) = 0;
    virtual int GetConnectionCount(int iDestination) = 0;
    // The element's name as ALSA gives it ("Master", "PCM", "Capture"...); empty out of range.
    virtual QString GetConnectionName(int iDestination, int iConnection) = 0;
};

// The number of mixers: "default" and one per card.
int GetMixerCount();
// Their names by index ("default", then each card's name).
QStringList GetMixerNames();
// A mixer of its own for the caller. Raises EMixerError "Invalid mixer index: %d" for an index
// out of range, and "Cannot open mixer "%s": %s" when ALSA cannot open it.
Ref<IMixer> CreateMixer(int iIndex);
