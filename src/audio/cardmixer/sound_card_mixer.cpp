/*
 * Presents the ALSA simple mixer of a sound card as destinations (playback and capture) with
 * numbered lines, each with a volume on a common scale and a mute state. The free functions list
 * the devices and create a mixer by its index in that list. A TAlsaMixer records at construction
 * which elements exist, by name and index, and this list fixes the line numbers for its lifetime.
 * Each volume or mute call then takes the mutex, lets ALSA process pending changes and looks the
 * elements up afresh. Reading a line that does not exist raises nothing, while changing one raises
 * EMixerError.
 */
#include "audio/cardmixer/sound_card_mixer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Top of the volume scale callers see; each element's own range is mapped onto 0 to this value.
constexpr long kScaleMax = 65535;

// The ALSA names of the mixers by index: "default", then "hw:N" per card in card order.
QStringList MixerDevices()
{
    // "default" comes first and does not depend on any card being found, so the list has at least
    // one entry. With cards 0 and 2 present the list is default, hw:0, hw:2: the index in the list
    // is not the card number.
    QStringList devices{u"default"_s};
    int card = -1;
    // Starting from -1 asks ALSA for the first card; it sets the number back to -1 after the last
    // one, which ends the loop, as does an error.
    while (snd_card_next(&card) == 0 && card >= 0)
        devices << u"hw:%1"_s.arg(card);
    return devices;
}

long ToScale(long iRaw, long iMin, long iMax)
{
    // An element without a usable range reads as 0; this also keeps the division below from
    // dividing by zero.
    if (iMax <= iMin)
        return 0;
    // In a range of 0 to 87 a raw value of 29 gives 29 * 65535 / 87 = 21845, and FromScale turns
    // that back into 29. Rounding to the nearest step, not down, keeps such round trips stable for
    // ranges coarser than the scale.
    return std::lround(double(iRaw - iMin) * kScaleMax / double(iMax - iMin));
}

long FromScale(int iValue, long iMin, long iMax)
{
    // Values outside the scale are limited, not refused: 70000 acts as 65535 and -5 as 0.
    const long value = std::clamp<long>(iValue, 0, kScaleMax);
    return iMin + std::lround(double(value) * double(iMax - iMin) / kScaleMax);
}

// One open mixer. The element lists and destinations are filled in the constructor and not changed
// later, so the name and count methods read them without the mutex; whatever touches the ALSA
// handle after construction holds it.
class TAlsaMixer : public TInterfacedObject, public virtual IMixer {
public:
    TAlsaMixer(const QString& iDevice, const QString& iProductName) : fProductName(iProductName)
    {
        snd_mixer_t* handle = nullptr;
        int error = snd_mixer_open(&handle, 0);
        if (error >= 0) {
            // The handle gets its owner before anything else can fail: when the throw below leaves
            // the constructor, fHandle is destroyed and closes the mixer.
            fHandle.reset(handle);
            const QByteArray device = iDevice.toLocal8Bit();
            // Attach, register and load have to run in this order, each only if the one before
            // succeeded. Elements exist only after the load, so the walk below depends on it.
            error = snd_mixer_attach(handle, device.constData());
            if (error >= 0)
                error = snd_mixer_selem_register(handle, nullptr, nullptr);
            if (error >= 0)
                error = snd_mixer_load(handle);
        }
        if (error < 0)
            throw EMixerError(u"Cannot open mixer \"%1\": %2"_s.arg(iDevice, QString::fromLocal8Bit(snd_strerror(error))));
        for (snd_mixer_elem_t* elem = snd_mixer_first_elem(handle); elem; elem = snd_mixer_elem_next(elem)) {
            if (!snd_mixer_selem_is_active(elem))
                continue;
            // Name and index together identify an element, since several elements may share a
            // name.
            const TElementId id{QByteArray(snd_mixer_selem_get_name(elem)), snd_mixer_selem_get_index(elem)};
            // An element with controls for both directions is put in both lists and so has a line
            // in each destination, possibly with different numbers.
            if (snd_mixer_selem_has_playback_volume(elem) || snd_mixer_selem_has_playback_switch(elem))
                fPlayback.push_back(id);
            if (snd_mixer_selem_has_capture_volume(elem) || snd_mixer_selem_has_capture_switch(elem))
                fCapture.push_back(id);
        }
        // A direction without elements gets no destination, so numbers are not fixed to
        // directions: on a card with capture only, destination 0 is Capture. The stored pointers
        // refer to members of this object, which therefore must not be copied or moved.
        if (!fPlayback.empty())
            fDestinations.push_back({u"Playback"_s, true, &fPlayback});
        if (!fCapture.empty())
            fDestinations.push_back({u"Capture"_s, false, &fCapture});
    }

    QString GetProductName() override { return fProductName; }
    int GetDestinationCount() override { return int(fDestinations.size()); }

    // ALSA's switch is on when sound passes, hence false for muting and true for unmuting.
    void Mute(int iDestination, int iConnection) override { SetSwitch(iDestination, iConnection, false); }
    void Unmute(int iDestination, int iConnection) override { SetSwitch(iDestination, iConnection, true); }

    bool IsMuted(int iDestination, int iConnection) override
    {
        std::lock_guard lock(fMutex);
        Refresh();
        bool muted = false;
        bool any = false;
        for (snd_mixer_elem_t* elem : Elements(iDestination, iConnection)) {
            const bool playback = IsPlayback(iDestination);
            // Elements without a switch have no say in the result. If none has one, the answer is
            // "not muted".
            if (!(playback ? snd_mixer_selem_has_playback_switch(elem) : snd_mixer_selem_has_capture_switch(elem)))
                continue;
            // Preset to on, so a switch that cannot be read counts as not muted. The front left
            // channel stands for the whole element.
            int on = 1;
            if (playback)
                snd_mixer_selem_get_playback_switch(elem, SND_MIXER_SCHN_FRONT_LEFT, &on);
            else
                snd_mixer_selem_get_capture_switch(elem, SND_MIXER_SCHN_FRONT_LEFT, &on);
            // The whole direction is muted when every element with a switch is.
            muted = (any ? muted : true) && on == 0;
            any = true;
        }
        return any && muted;
    }

    void GetVolume(int iDestination, int iConnection, int& oLeft, int& oRight) override
    {
        std::lock_guard lock(fMutex);
        Refresh();
        const bool playback = IsPlayback(iDestination);
        // The whole direction reads as its first element with a volume.
        for (snd_mixer_elem_t* elem : Elements(iDestination, iConnection)) {
            if (!(playback ? snd_mixer_selem_has_playback_volume(elem) : snd_mixer_selem_has_capture_volume(elem)))
                continue;
            // The raw values only mean something within this element's own range, which is why the
            // range is read along with them.
            long min = 0, max = 0, left = 0, right = 0;
            if (playback) {
                snd_mixer_selem_get_playback_volume_range(elem, &min, &max);
                snd_mixer_selem_get_playback_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, &left);
                // A mono element, or one whose right channel cannot be read, reports its left
                // value on both sides.
                if (snd_mixer_selem_is_playback_mono(elem)
                    || snd_mixer_selem_get_playback_volume(elem, SND_MIXER_SCHN_FRONT_RIGHT, &right) < 0)
                    right = left;
            } else {
                snd_mixer_selem_get_capture_volume_range(elem, &min, &max);
                snd_mixer_selem_get_capture_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, &left);
                if (snd_mixer_selem_is_capture_mono(elem)
                    || snd_mixer_selem_get_capture_volume(elem, SND_MIXER_SCHN_FRONT_RIGHT, &right) < 0)
                    right = left;
            }
            oLeft = int(ToScale(left, min, max));
            oRight = int(ToScale(right, min, max));
            return;
        }
    }

    // Sets one line, or with connection -1 each element of the direction that has a volume. Both
    // sides are given on the common scale and converted per element, so elements with different
    // ranges end up at the same relative level. An ALSA error ends the loop with an exception;
    // elements set before it keep their new volume.
    void SetVolume(int iDestination, int iConnection, int iLeft, int iRight) override
    {
        std::lock_guard lock(fMutex);
        Refresh();
        const bool playback = IsPlayback(iDestination);
        bool any = false;
        for (snd_mixer_elem_t* elem : CheckedElements(iDestination, iConnection)) {
            long min = 0, max = 0;
            int error = 0;
            if (playback && snd_mixer_selem_has_playback_volume(elem)) {
                snd_mixer_selem_get_playback_volume_range(elem, &min, &max);
                // A mono element takes the left value for all its channels and ignores the right
                // one.
                if (snd_mixer_selem_is_playback_mono(elem)) {
                    error = snd_mixer_selem_set_playback_volume_all(elem, FromScale(iLeft, min, max));
                } else {
                    error = snd_mixer_selem_set_playback_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, FromScale(iLeft, min, max));
                    // The right side is tried only after the left one worked, so the error
                    // reported below is the first that occurred.
                    if (error >= 0)
                        error = snd_mixer_selem_set_playback_volume(elem, SND_MIXER_SCHN_FRONT_RIGHT, FromScale(iRight, min, max));
                }
            } else if (!playback && snd_mixer_selem_has_capture_volume(elem)) {
                snd_mixer_selem_get_capture_volume_range(elem, &min, &max);
                if (snd_mixer_selem_is_capture_mono(elem)) {
                    error = snd_mixer_selem_set_capture_volume_all(elem, FromScale(iLeft, min, max));
                } else {
                    error = snd_mixer_selem_set_capture_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, FromScale(iLeft, min, max));
                    if (error >= 0)
                        error = snd_mixer_selem_set_capture_volume(elem, SND_MIXER_SCHN_FRONT_RIGHT, FromScale(iRight, min, max));
                }
            } else {
                // Skipping does not count as success: any stays false, and a request that matched
                // no volume at all is reported after the loop.
                continue;
            }
            if (error < 0)
                throw EMixerError(u"Mixer \"%1\": cannot set the volume of %2: %3"_s.arg(
                    fProductName, QString::fromLocal8Bit(snd_mixer_selem_get_name(elem)), QString::fromLocal8Bit(snd_strerror(error))));
            any = true;
        }
        // The destination number is known to be valid here, because CheckedElements has already
        // thrown for a bad one.
        if (!any)
            throw EMixerError(u"Mixer \"%1\": line %2 of %3 has no volume"_s.arg(fProductName)
                                  .arg(iConnection)
                                  .arg(fDestinations[std::size_t(iDestination)].Name));
    }

    QString GetDestinationName(int iDestination) override
    {
        return iDestination >= 0 && iDestination < int(fDestinations.size()) ? fDestinations[iDestination].Name : QString();
    }

    // Counts the lines found at construction. An element that has since disappeared keeps its
    // number, so the lines after it do not shift.
    int GetConnectionCount(int iDestination) override
    {
        return iDestination >= 0 && iDestination < int(fDestinations.size()) ? int(fDestinations[iDestination].Elements->size())
                                                                              : 0;
    }

    QString GetConnectionName(int iDestination, int iConnection) override
    {
        if (iDestination < 0 || iDestination >= int(fDestinations.size()))
            return {};
        // The index is checked against the recorded list, so a line keeps its name even when its
        // element is gone. Elements that share a name give the same text here.
        const std::vector<TElementId>& ids = *fDestinations[std::size_t(iDestination)].Elements;
        if (iConnection < 0 || iConnection >= int(ids.size()))
            return {};
        return QString::fromLocal8Bit(ids[std::size_t(iConnection)].Name);
    }

protected:
    ~TAlsaMixer() override = default;

private:
    // An element by what ALSA names it by: the element objects themselves may be freed when the
    // mixer takes in changes (a control removed or made again by the driver or the sound server).
    struct TElementId {
        // Kept as the bytes ALSA delivered, so that the lookup in Elements passes back exactly the
        // same name; it is converted to text only for display.
        QByteArray Name;
        unsigned Index = 0;
    };
    struct TDestination {
        QString Name;
        bool Playback;
        const std::vector<TElementId>* Elements;
    };
    // Lets unique_ptr close the mixer, which also frees its elements; no element pointer may be
    // used after that.
    struct TCloseMixer {
        void operator()(snd_mixer_t* iHandle) const { snd_mixer_close(iHandle); }
    };

    // An invalid destination answers false here, the same as capture, so this is no check that the
    // destination exists.
    bool IsPlayback(int iDestination) const
    {
        return iDestination >= 0 && iDestination < int(fDestinations.size()) && fDestinations[iDestination].Playback;
    }

    // The elements a line addresses as the mixer has them now: one, every one of the direction
    // (-1), or none. Only after Refresh(), under fMutex.
    std::vector<snd_mixer_elem_t*> Elements(int iDestination, int iConnection) const
    {
        if (iDestination < 0 || iDestination >= int(fDestinations.size()))
            return {};
        const std::vector<TElementId>& all = *fDestinations[std::size_t(iDestination)].Elements;
        std::vector<TElementId> wanted;
        if (iConnection == -1)
            wanted = all;
        else if (iConnection >= 0 && iConnection < int(all.size()))
            wanted.push_back(all[std::size_t(iConnection)]);
        std::vector<snd_mixer_elem_t*> result;
        snd_mixer_selem_id_t* sid = nullptr;
        // Allocated on the stack and valid until this function returns. It stays outside the loop,
        // where each pass would take more stack, and is filled anew for each id.
        snd_mixer_selem_id_alloca(&sid);
        for (const TElementId& id : wanted) {
            snd_mixer_selem_id_set_name(sid, id.Name.constData());
            snd_mixer_selem_id_set_index(sid, id.Index);
            // An element that has vanished is left out, so the result may be shorter than the list
            // asked for. The pointers hold only until the next Refresh, so callers use them under
            // the same hold of the mutex.
            if (snd_mixer_elem_t* elem = snd_mixer_find_selem(fHandle.get(), sid))
                result.push_back(elem);
        }
        return result;
    }

    // As Elements(), for a change: a line that is not there raises EMixerError.
    std::vector<snd_mixer_elem_t*> CheckedElements(int iDestination, int iConnection) const
    {
        if (iDestination < 0 || iDestination >= int(fDestinations.size()))
            throw EMixerError(u"Mixer \"%1\" has no destination %2"_s.arg(fProductName).arg(iDestination));
        const std::vector<TElementId>& all = *fDestinations[std::size_t(iDestination)].Elements;
        // -1 is let through as the whole direction; -2 and below, or a number at or past the
        // count, are refused. With 4 lines the accepted values are -1 to 3.
        if (iConnection < -1 || iConnection >= int(all.size()))
            throw EMixerError(u"Mixer \"%1\" has no line %2 of %3"_s.arg(fProductName)
                                  .arg(iConnection)
                                  .arg(fDestinations[std::size_t(iDestination)].Name));
        std::vector<snd_mixer_elem_t*> elements = Elements(iDestination, iConnection);
        // The number was valid at construction but ALSA no longer finds the element, hence an
        // error text different from the one for an unknown line.
        if (elements.empty())
            throw EMixerError(u"Mixer \"%1\": line %2 of %3 is gone"_s.arg(fProductName)
                                  .arg(iConnection)
                                  .arg(fDestinations[std::size_t(iDestination)].Name));
        return elements;
    }

    // Takes in what others changed meanwhile (another program, the sound server), so every
    // read sees the control's present value.
    void Refresh() { snd_mixer_handle_events(fHandle.get()); }

    // Shared by Mute and Unmute. Acts on one line or, with connection -1, on each element of the
    // direction that has a switch; those without one are skipped, and only if none has one is it
    // an error.
    void SetSwitch(int iDestination, int iConnection, bool iOn)
    {
        std::lock_guard lock(fMutex);
        Refresh();
        const bool playback = IsPlayback(iDestination);
        bool any = false;
        for (snd_mixer_elem_t* elem : CheckedElements(iDestination, iConnection)) {
            int error = 0;
            // Switches all channels together, which fits IsMuted judging an element by a single
            // channel.
            if (playback && snd_mixer_selem_has_playback_switch(elem))
                error = snd_mixer_selem_set_playback_switch_all(elem, iOn ? 1 : 0);
            else if (!playback && snd_mixer_selem_has_capture_switch(elem))
                error = snd_mixer_selem_set_capture_switch_all(elem, iOn ? 1 : 0);
            else
                continue;
            if (error < 0)
                throw EMixerError(u"Mixer \"%1\": cannot %2 %3: %4"_s.arg(fProductName, iOn ? u"unmute"_s : u"mute"_s,
                                                                          QString::fromLocal8Bit(snd_mixer_selem_get_name(elem)),
                                                                          QString::fromLocal8Bit(snd_strerror(error))));
            any = true;
        }
        if (!any)
            throw EMixerError(u"Mixer \"%1\": line %2 of %3 has no switch"_s.arg(fProductName)
                                  .arg(iConnection)
                                  .arg(fDestinations[std::size_t(iDestination)].Name));
    }

    std::mutex fMutex;
    std::unique_ptr<snd_mixer_t, TCloseMixer> fHandle;
    QString fProductName;
    std::vector<TElementId> fPlayback;
    std::vector<TElementId> fCapture;
    std::vector<TDestination> fDestinations;
};

// The card's long name where ALSA knows one, else the device's name.
QString ProductName(const QString& iDevice)
{
    snd_ctl_t* ctl = nullptr;
    QString name = iDevice;
    // A device whose control interface cannot be opened keeps its ALSA name, so it still appears
    // in the list of names.
    if (snd_ctl_open(&ctl, iDevice.toLocal8Bit().constData(), 0) < 0)
        return name;
    snd_ctl_card_info_t* info = nullptr;
    if (snd_ctl_card_info_malloc(&info) == 0) {
        if (snd_ctl_card_info(ctl, info) == 0) {
            const QString cardName = QString::fromLocal8Bit(snd_ctl_card_info_get_name(info));
            if (!cardName.isEmpty())
                name = cardName;
        }
        // From here both the success and the failure paths run through the same release: the info
        // is freed if it was allocated, and the control handle is closed in either case.
        snd_ctl_card_info_free(info);
    }
    snd_ctl_close(ctl);
    return name;
}

}  // namespace

int GetMixerCount() { return int(MixerDevices().size()); }

// Names come in the order of MixerDevices, so a name's position is the index CreateMixer expects,
// as long as no card was added or removed in between. Each name briefly opens the device's control
// interface.
QStringList GetMixerNames()
{
    QStringList names;
    for (const QString& device : MixerDevices())
        names << ProductName(device);
    return names;
}

Ref<IMixer> CreateMixer(int iIndex)
{
    // Looked up once and used for both the check and the creation, so a card appearing or
    // vanishing meanwhile cannot make a checked index invalid.
    const QStringList devices = MixerDevices();
    if (iIndex < 0 || iIndex >= devices.size())
        throw EMixerError(u"Invalid mixer index: %1"_s.arg(iIndex));
    // The constructor raises EMixerError itself when the device cannot be opened, so a returned
    // mixer is loaded and ready for use.
    return Ref<IMixer>(new TAlsaMixer(devices.at(iIndex), ProductName(devices.at(iIndex))));
}
