/*
 * Turns the level changes of an I/O board's pins into command texts and drives pins by whole
 * output reports. DoTurnOn derives the available pins and the port count from the product ID, then
 * lets the base open the device and start reading. DataReceived compares each report with
 * fInputState, collects texts under fStateMutex and runs them after releasing it. SetPin records
 * the wanted level in fOutputState and sends the report built from it; DeviceReopened sends that
 * state again. An empty pin set marks a remote that is off or a board that was not identified.
 */
#include "remote/hid/iowarrior_remote.h"

#include "app/syslog/system_log.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"  // TranslateText, FormatPercentS
#include "classes/persist/field_table.h"
#include "classes/texts/value_text.h"  // ERangeError

#include <algorithm>
#include <initializer_list>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

struct TModelRow {
    TIOWarriorModel Model;
    std::uint16_t ProductID;
    // Inclusive ranges of available pins.
    std::initializer_list<std::pair<int, int>> Pins;
};

// Gaps between the ranges are pins the model lacks: iow28 has 0 to 17 and 31, so 18 to 30 are
// refused by CheckPin and skipped in the scan, though their bits still take up room in the
// reports.
const TModelRow kModels[] = {
    {iow24, 0x1501, {{0, 15}}},  {iow28, 0x1504, {{0, 17}, {31, 31}}},
    {iow28L, 0x1505, {{0, 16}}}, {iow40, 0x1500, {{0, 31}}},
    {iow56, 0x1503, {{0, 49}}},  {iow100, 0x1506, {{0, 10}, {16, 83}, {86, 86}, {89, 90}}},
};

}  // namespace

TIOWarriorModel IdentifyIOWarriorModel(int iVendorID, int iProductID)
{
    if (iVendorID != IOWARRIOR_VENDOR_ID)
        return iowUnknown;
    for (const TModelRow& row : kModels)
        if (row.ProductID == iProductID)
            return row.Model;
    return iowUnknown;
}

// An unknown model matches no row and gets the empty set, which makes the port count 0 and every
// pin invalid.
TIOWarriorPinSet IOWarriorPins(TIOWarriorModel iModel)
{
    TIOWarriorPinSet pins;
    for (const TModelRow& row : kModels)
        if (row.Model == iModel)
            for (const auto& [first, last] : row.Pins)
                for (int pin = first; pin <= last; ++pin)
                    pins.set(std::size_t(pin));
    return pins;
}

// Searches down from the top bit, so gaps below the highest pin still count. iow28 ends at pin 31:
// 31 / 8 + 1 = 4 ports. iow56 ends at pin 49: 49 / 8 + 1 = 7 ports, the last one only partly used.
int IOWarriorPortCount(TIOWarriorModel iModel)
{
    const TIOWarriorPinSet pins = IOWarriorPins(iModel);
    for (int pin = int(pins.size()) - 1; pin >= 0; --pin)
        if (pins.test(std::size_t(pin)))
            return pin / 8 + 1;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// TIOWarriorRemoteConfigData

void TIOWarriorRemoteConfigData::GetConfig(IConfigValues* iConfig) const
{
    for (int pin = 0; pin < IOWARRIOR_MAX_IOPIN_COUNT; ++pin) {
        const auto& texts = Commands[std::size_t(pin)];
        if (!texts[1].isEmpty())
            iConfig->WriteString(u"On%1"_s.arg(pin), texts[1]);
        if (!texts[0].isEmpty())
            iConfig->WriteString(u"Off%1"_s.arg(pin), texts[0]);
    }
}

void TIOWarriorRemoteConfigData::SetConfig(IConfigValues* iConfig)
{
    for (int pin = 0; pin < IOWARRIOR_MAX_IOPIN_COUNT; ++pin) {
        auto& texts = Commands[std::size_t(pin)];
        // The empty default matters: GetConfig leaves out empty texts, so a missing key has to
        // clear what the table held before.
        texts[1] = iConfig->ReadString(u"On%1"_s.arg(pin), QString());
        texts[0] = iConfig->ReadString(u"Off%1"_s.arg(pin), QString());
    }
}

// ---------------------------------------------------------------------------------------------
// TIOWarriorRemote

void TIOWarriorRemote::DeclareClass(TClassDecl& c)
{
    c.ID("IOWarrior").Category("USB").Description("IO-Warrior").Add(PersistentFields<TIOWarriorRemote>());
}

void TIOWarriorRemote::DeclareFields(TFieldDecl<TIOWarriorRemote>& f)
{
    f.Boolean(&TIOWarriorRemote::fFetchState, "FetchState", true);
}

TIOWarriorRemote::TIOWarriorRemote(IInstanceData* iInstance) : TBaseHIDRemote(iInstance) { }

TIOWarriorRemote::~TIOWarriorRemote() = default;

TIOWarriorRemoteConfigData TIOWarriorRemote::GetConfigData()
{
    TReadScope read(*this);
    std::lock_guard lock(fStateMutex);
    return fConfigData;
}

void TIOWarriorRemote::SetConfigData(const TIOWarriorRemoteConfigData& iValue)
{
    TUpdateScope update(*this);
    std::lock_guard lock(fStateMutex);
    // An equal table leaves fChanged alone, so setting the same texts again marks no change.
    if (fConfigData == iValue)
        return;
    fConfigData = iValue;
    // The read thread takes the new texts with its next report: no restart.
    fChanged |= fDefaultChangedDetails & ~CHANGE_RESTART;
}

Ref<IConfigValues> TIOWarriorRemote::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseHIDRemote::DoGetConfig();
    std::lock_guard lock(fStateMutex);
    fConfigData.GetConfig(config.get());
    return config;
}

void TIOWarriorRemote::DoSetConfig(IConfigValues* iConfig)
{
    TBaseHIDRemote::DoSetConfig(iConfig);
    TIOWarriorRemoteConfigData data;
    // Read into a local table first, so the read thread is not kept waiting on fStateMutex while
    // the values are fetched.
    data.SetConfig(iConfig);
    std::lock_guard lock(fStateMutex);
    fConfigData = std::move(data);
}

QString TIOWarriorRemote::DoGetCaption() { return u"%1 (%2)"_s.arg(GetObjectClassDescription(), fSerial); }

void TIOWarriorRemote::DoTurnOn()
{
    // Checked here even when a path is set, because the model is identified from the IDs whichever
    // way the device is opened.
    if (fVendorID < 0 || fVendorID > 0xFFFF || fProductID < 0 || fProductID > 0xFFFF)
        throw ERangeError(u"Range check error"_s);
    const TIOWarriorModel model = IdentifyIOWarriorModel(fVendorID, fProductID);
    {
        // Must be done before the base turns on, since its read thread may call DataReceived at
        // once. Inputs start as false (high), so a pin already low in the first report counts as a
        // change and runs its "On" text.
        std::lock_guard lock(fStateMutex);
        fInputState.fill(false);
        fOutputState.fill(false);
        fAvailablePins = IOWarriorPins(model);
        fPortCount = IOWarriorPortCount(model);
    }
    // Only a warning: the device is still opened, but with no pins and no ports DataReceived finds
    // nothing to scan and CheckPin refuses each pin.
    if (model == iowUnknown)
        if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
            log->Log(lcWarning,
                     FormatPercentS(TranslateText("Unable to identify IOWarrior model %s/%s"),
                                    {u"%1"_s.arg(fVendorID, 4, 16, QLatin1Char('0')),
                                     u"%1"_s.arg(fProductID, 4, 16, QLatin1Char('0'))}));
    try {
        TBaseHIDRemote::DoTurnOn();
    } catch (...) {
        // A remote that stays off drives no pin.
        std::lock_guard lock(fStateMutex);
        fAvailablePins.reset();
        fPortCount = 0;
        throw;
    }
}

void TIOWarriorRemote::DoTurnOff()
{
    {
        // The lock is released before the base waits for the read thread. That thread may need
        // fStateMutex in DataReceived, so holding it across the wait would deadlock.
        std::lock_guard lock(fStateMutex);
        fAvailablePins.reset();
        fPortCount = 0;
    }
    TBaseHIDRemote::DoTurnOff();
}

void TIOWarriorRemote::DataReceived(const QByteArray& iData)
{
    QStringList texts;
    {
        std::lock_guard lock(fStateMutex);
        // A report shorter than the port count is dropped whole, as the scan below would index
        // past its end.
        if (iData.size() < fPortCount)
            return;
        // The cap keeps the scan inside the state and command arrays: iow100 has 12 ports, so 96
        // bits, of which only the first 90 are looked at.
        const int pins = std::min(8 * fPortCount, IOWARRIOR_MAX_IOPIN_COUNT);
        for (int pin = 0; pin < pins; ++pin) {
            const auto i = std::size_t(pin);
            // A pin this remote drives low would read back as low and run its own "On" text, so
            // driven pins are skipped and keep their last input state.
            if (!fAvailablePins.test(i) || fOutputState[i])
                continue;
            // A cleared bit means on. Pin 10 is bit 2 of byte 1: with 0xFB in that byte the bit is
            // 0 and the pin is on.
            const bool on = !(std::uint8_t(iData[pin / 8]) & (1u << (pin % 8)));
            if (on == fInputState[i])
                continue;
            fInputState[i] = on;
            texts << fConfigData.Commands[i][on ? 1 : 0];
        }
    }
    // Posted once the states are let go; the remote controller runs them.
    for (const QString& text : texts)
        ExecuteCommand(text);
}

void TIOWarriorRemote::DeviceReopened()
{
    // A board plugged back in starts with every pin high: the pins driven before get their
    // level back.
    std::lock_guard lock(fStateMutex);
    // With nothing driven the report would only repeat the high level the pins start with.
    // ReadLoop stores the new device before calling this, so the write reaches the reopened board.
    if (std::find(fOutputState.begin(), fOutputState.end(), true) != fOutputState.end())
        WriteReport(0, OutputReport());
}

QByteArray TIOWarriorRemote::OutputReport() const
{
    // Starts with each bit at 1 and clears those of driven pins. On a board with 2 ports, driving
    // pins 3 and 9 gives 0xF7 0xFD.
    QByteArray report(fPortCount, char(0xFF));
    for (int pin = 0; pin < std::min(8 * fPortCount, IOWARRIOR_MAX_IOPIN_COUNT); ++pin)
        if (fOutputState[std::size_t(pin)])
            report[pin / 8] = char(std::uint8_t(report[pin / 8]) & ~(1u << (pin % 8)));
    return report;
}

// Callers hold fStateMutex, which guards fAvailablePins. The bound check comes first because the
// state arrays have 90 entries while the pin set has 256, so a pin can be in the set and still
// have no state.
void TIOWarriorRemote::CheckPin(int iPin) const
{
    if (iPin < 0 || iPin >= IOWARRIOR_MAX_IOPIN_COUNT || !fAvailablePins.test(std::size_t(iPin)))
        throw ERangeError(u"Invalid pin number"_s);
}

bool TIOWarriorRemote::GetPin(int iPin)
{
    std::lock_guard lock(fStateMutex);
    CheckPin(iPin);
    // This is the state left by the last scanned report; the device itself is not asked.
    return fInputState[std::size_t(iPin)];
}

void TIOWarriorRemote::SetPin(int iPin, bool iValue)
{
    // Built and written under the states' lock, so reports leave in the order of the calls.
    std::lock_guard lock(fStateMutex);
    CheckPin(iPin);
    fOutputState[std::size_t(iPin)] = iValue;
    // The result can be ignored: while the device is lost nothing is written, but the level stays
    // in fOutputState and DeviceReopened sends it.
    WriteReport(0, OutputReport());
}

bool TIOWarriorRemote::GetPort(int iPort)
{
    // This only bounds the index to a byte. A value such as 200 passes here and is then refused by
    // CheckPin with its own message.
    if (iPort < 0 || iPort > 255)
        throw ERangeError(u"Range check error"_s);
    return GetPin(iPort);
}

void TIOWarriorRemote::SetPort(int iPort, bool iValue)
{
    if (iPort < 0 || iPort > 255)
        throw ERangeError(u"Range check error"_s);
    SetPin(iPort, iValue);
}
