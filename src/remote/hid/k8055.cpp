/*
 * Drives up to four boards through one process-wide current card. Each open card keeps a copy of
 * its output bytes; an output function changes one part of the copy and SendOutputs writes the
 * whole of it. Select a card with OpenDevice or SetCurrentDevice before using the channel
 * functions, and hold K8055Mutex over the whole batch so that no other thread changes the
 * selection.
 */
#include "remote/hid/k8055.h"

#include "remote/hid/simple_hid.h"

#include <algorithm>
#include <array>
#include <memory>

namespace k8055 {

namespace {

// The bit of input report byte 0 that carries each input, 1 to 5.
constexpr std::array<int, 5> kInputBits {4, 5, 0, 6, 7};
// Bounds one call of ReadAllDigital, so a board that reports without pause cannot keep it in the
// loop.
constexpr int kMaxDrain = 32;

// A new card starts with zero outputs, but opening sends nothing: the first output call writes the
// whole state, which also sets the untouched channels to 0.
struct TCard {
    std::unique_ptr<THIDDevice> Device;
    std::uint8_t Digital = 0;
    std::array<std::uint8_t, 2> Analog {};
    int LastInputs = 0;
};

std::array<std::unique_ptr<TCard>, 4> gCards;
int gCurrent = -1;

TCard* Current() { return gCurrent >= 0 ? gCards[std::size_t(gCurrent)].get() : nullptr; }

void SendOutputs(TCard& iCard)
{
    QByteArray report(K8055_REPORT_SIZE, 0);
    report[0] = char(K8055_SET_OUTPUTS);
    report[1] = char(iCard.Digital);
    report[2] = char(iCard.Analog[0]);
    report[3] = char(iCard.Analog[1]);
    iCard.Device->WriteReport(0, report);
}

}  // namespace

// Recursive because callers hold it around calls that lock it again; a plain mutex would deadlock
// there.
std::recursive_mutex& K8055Mutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

int DecodeInputs(const QByteArray& iReport)
{
    if (iReport.isEmpty())
        return 0;
    const auto byte = std::uint8_t(iReport[0]);
    int bits = 0;
    // For 0x11, bits 4 and 0 are set, which are inputs 1 and 3, so the result is binary 00101, or
    // 5.
    for (std::size_t input = 0; input < kInputBits.size(); ++input)
        if (byte & (1u << kInputBits[input]))
            bits |= 1 << input;
    return bits;
}

int OpenDevice(int iAddress)
{
    std::lock_guard lock(K8055Mutex());
    if (iAddress < 0 || iAddress > 3)
        return -1;
    auto& card = gCards[std::size_t(iAddress)];
    // The old handle is closed before the new open, and no card is current if that open fails.
    card.reset();
    gCurrent = -1;
    try {
        auto opened = std::make_unique<TCard>();
        opened->Device
            = std::make_unique<THIDDevice>(K8055_VENDOR_ID, std::uint16_t(K8055_PRODUCT_ID + iAddress), QString());
        // Stored only once its device is open, so a filled slot always has a device to write to.
        card = std::move(opened);
    } catch (const EHIDError&) {
        return -1;
    }
    gCurrent = iAddress;
    return iAddress;
}

void CloseDevice()
{
    std::lock_guard lock(K8055Mutex());
    if (gCurrent >= 0)
        gCards[std::size_t(gCurrent)].reset();
    gCurrent = -1;
}

int SetCurrentDevice(int iAddress)
{
    std::lock_guard lock(K8055Mutex());
    gCurrent = iAddress >= 0 && iAddress <= 3 && gCards[std::size_t(iAddress)] ? iAddress : -1;
    return gCurrent;
}

void SetDigitalChannel(int iChannel)
{
    std::lock_guard lock(K8055Mutex());
    if (TCard* card = Current(); card && iChannel >= 1 && iChannel <= 8) {
        card->Digital |= std::uint8_t(1u << (iChannel - 1));
        SendOutputs(*card);
    }
}

void ClearDigitalChannel(int iChannel)
{
    std::lock_guard lock(K8055Mutex());
    if (TCard* card = Current(); card && iChannel >= 1 && iChannel <= 8) {
        card->Digital &= std::uint8_t(~(1u << (iChannel - 1)));
        SendOutputs(*card);
    }
}

void ClearAllDigital()
{
    std::lock_guard lock(K8055Mutex());
    if (TCard* card = Current()) {
        card->Digital = 0;
        SendOutputs(*card);
    }
}

void OutputAnalogChannel(int iChannel, int iData)
{
    std::lock_guard lock(K8055Mutex());
    if (TCard* card = Current(); card && iChannel >= 1 && iChannel <= 2) {
        // Clamped before narrowing: 300 becomes 255, where a bare cast would give 44.
        card->Analog[std::size_t(iChannel - 1)] = std::uint8_t(std::clamp(iData, 0, 255));
        SendOutputs(*card);
    }
}

int ReadAllDigital()
{
    std::lock_guard lock(K8055Mutex());
    TCard* card = Current();
    if (!card)
        return -1;
    try {
        // The board reports all the time and the system keeps what was not read yet: the
        // newest of what waits is the state now.
        QByteArray report = card->Device->Read(20);
        // Reads on without waiting until nothing is left, so the newest report wins. If none came
        // within the first 20 ms, LastInputs still holds the state of an earlier call.
        for (int i = 0; i < kMaxDrain && !report.isEmpty(); ++i) {
            card->LastInputs = DecodeInputs(report);
            report = card->Device->Read(0);
        }
    } catch (const EHIDError&) {
        return -1;
    }
    return card->LastInputs;
}

}  // namespace k8055
