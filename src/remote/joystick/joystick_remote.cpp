/*
 * Runs a command text for each press and release of a game controller's buttons. Switching on
 * opens the controller and then starts a timer whose ticks poll it; a button change looks up its
 * text in the current table and passes it to the remote base. The table and the opened ID are
 * shared with the poll thread under fPollLock. A published table is never altered, only replaced
 * by a new one.
 */
#include "remote/joystick/joystick_remote.h"

#include "app/syslog/system_log.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/field_table.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "classes/threads/simple_thread.h"
#include "remote/joystick/sdl_joystick.h"

using namespace Qt::Literals::StringLiterals;

// ---------------------------------------------------------------------------------------------
// TJoystickRemoteConfigData

Ref<IConfigValues> TJoystickRemoteConfigData::GetConfig(const TPlayoutConfig&) const
{
    Ref<IConfigValues> config(new TConfigStringList());
    for (int n = 1; n <= MAX_JOYSTICK_BUTTON; ++n) {
        // Button 3 sits at index 2: its Down3 text is texts[1], its Up3 text texts[0].
        const auto& texts = Commands[std::size_t(n - 1)];
        if (!texts[1].isEmpty())
            config->WriteString(u"Down%1"_s.arg(n), texts[1]);
        if (!texts[0].isEmpty())
            config->WriteString(u"Up%1"_s.arg(n), texts[0]);
    }
    return config;
}

void TJoystickRemoteConfigData::SetConfig(const TPlayoutConfig&, IConfigValues* iConfig)
{
    for (int n = 1; n <= MAX_JOYSTICK_BUTTON; ++n) {
        auto& texts = Commands[std::size_t(n - 1)];
        texts[1] = iConfig->ReadString(u"Down%1"_s.arg(n), QString());
        texts[0] = iConfig->ReadString(u"Up%1"_s.arg(n), QString());
    }
}

// ---------------------------------------------------------------------------------------------
// TJoystickRemote

void TJoystickRemote::DeclareClass(TClassDecl& c)
{
    c.ID("Joystick").Category("USB").Description("Joystick/Gamepad").Add(PersistentFields<TJoystickRemote>());
}

void TJoystickRemote::DeclareFields(TFieldDecl<TJoystickRemote>& f)
{
    f.String(&TJoystickRemote::fGUID, "JoystickID", "");
    f.Integer(&TJoystickRemote::fPollInterval, "PollInterval", 10);
}

// Starts with an empty table, so fTable is never null and its readers need no check.
TJoystickRemote::TJoystickRemote(IInstanceData* iInstance)
    : TBaseRemote(iInstance), fTable(std::make_shared<const TJoystickRemoteConfigData>())
{
}

TJoystickRemote::~TJoystickRemote()
{
    // Destruction turns the work off first; this only makes sure no poll outlives the object.
    fTimer.reset();
}

TJoystickRemoteConfigData TJoystickRemote::GetConfigData()
{
    // The object's scope comes first and fPollLock inside it; the poll side takes fPollLock alone,
    // so the two cannot block each other.
    TReadScope read(*this);
    std::lock_guard lock(fPollLock);
    return *fTable;
}

void TJoystickRemote::SetConfigData(const TJoystickRemoteConfigData& iValue)
{
    TUpdateScope update(*this);
    std::lock_guard lock(fPollLock);
    if (*fTable == iValue)
        return;
    fTable = std::make_shared<const TJoystickRemoteConfigData>(iValue);
    // No restart flag here, unlike the controller ID and the interval: a running poll finds the
    // new table at its next button change.
    fChanged |= fDefaultChangedDetails;
}

QString TJoystickRemote::GetOpenedID()
{
    std::lock_guard lock(fPollLock);
    return fOpenedID;
}

void TJoystickRemote::DoTurnOn()
{
    TBaseRemote::DoTurnOn();
    // Checked before the controller is opened, so a negative interval leaves no device behind.
    if (fPollInterval < 0)
        throw ERangeError(u"PollInterval %1 out of range"_s.arg(fPollInterval));
    // Must exist before the timer does, because a tick uses fDevice without a null check. If
    // opening throws, no ID is stored and no poll starts.
    fDevice = std::make_unique<TJoystickDevice>(fGUID);
    {
        std::lock_guard lock(fPollLock);
        fOpenedID = fDevice->ID();
    }
    // An interval of 0 keeps the controller open but unread.
    if (fPollInterval > 0)
        fTimer = std::make_unique<TSimpleTimer>(fPollInterval, [this] { PollTick(); }, u"Joystick poll"_s);
}

void TJoystickRemote::DoTurnOff()
{
    // The poll ends before its device goes.
    fTimer.reset();
    fDevice.reset();
    {
        std::lock_guard lock(fPollLock);
        fOpenedID.clear();
    }
    TBaseRemote::DoTurnOff();
}

void TJoystickRemote::PollTick()
{
    using TResult = TJoystickDevice::TPollResult;
    const TResult result = fDevice->Poll([this](int iIndex, bool iPressed) { ButtonChanged(iIndex, iPressed); });
    // Only the loss or return of the controller goes further; on other results the ID stays as it
    // is and nothing is logged.
    if (result != TResult::Removed && result != TResult::Back)
        return;
    QString id = fDevice->ID();
    {
        std::lock_guard lock(fPollLock);
        // After a removal GetOpenedID gives an empty text, while the log line below still uses id.
        fOpenedID = result == TResult::Back ? id : QString();
    }
    if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
        log->Log(result == TResult::Removed ? lcWarning : lcInfo,
                 result == TResult::Removed ? u"%1: joystick %2 was removed; looking for it again"_s.arg(GetObjectClassDescription(), id)
                                            : u"%1: joystick %2 is back"_s.arg(GetObjectClassDescription(), id));
}

void TJoystickRemote::ButtonChanged(int iIndex, bool iPressed)
{
    // Buttons past the table are ignored: index 255 is button 256, the last one with texts.
    if (iIndex < 0 || iIndex >= MAX_JOYSTICK_BUTTON)
        return;
    std::shared_ptr<const TJoystickRemoteConfigData> table;
    {
        std::lock_guard lock(fPollLock);
        // Copying the pointer keeps this table alive while the command runs outside the lock, even
        // if SetConfigData replaces it meanwhile.
        table = fTable;
    }
    ExecuteCommand(table->Commands[std::size_t(iIndex)][iPressed ? 1 : 0]);
}

Ref<IConfigValues> TJoystickRemote::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseRemote::DoGetConfig();
    std::shared_ptr<const TJoystickRemoteConfigData> table;
    {
        std::lock_guard lock(fPollLock);
        table = fTable;
    }
    // The button texts are merged into the section the base class has filled.
    config->Merge(table->GetConfig(fPlayoutConfig).get());
    return config;
}

void TJoystickRemote::DoSetConfig(IConfigValues* iConfig)
{
    TBaseRemote::DoSetConfig(iConfig);
    // Filled before the lock is taken, so the poll waits for no more than the pointer swap.
    auto table = std::make_shared<TJoystickRemoteConfigData>();
    table->SetConfig(fPlayoutConfig, iConfig);
    std::lock_guard lock(fPollLock);
    fTable = std::move(table);
}
