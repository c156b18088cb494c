/*
 * Registers the SAS actions with the class system and carries out each one as a single call on the
 * remote. The base classes declare the shared fields and check the level and the GPI number; the
 * concrete classes add an ID and a description and pass the values on. A value that needs a check
 * is checked before the remote is looked up, so a bad number raises its range error even when
 * there is no SAS remote.
 */
#include "remote/sas/sas_actions.h"

#include "classes/persist/field_table.h"
#include "classes/texts/value_text.h"  // ERangeError

using namespace Qt::Literals::StringLiterals;

void TBaseSASAction::DeclareClass(TClassDecl& c) { c.Category("SAS"); }

void TBaseSASSourceAction::DeclareClass(TClassDecl& c) { c.Add(PersistentFields<TBaseSASSourceAction>()); }

void TBaseSASSourceAction::DeclareFields(TFieldDecl<TBaseSASSourceAction>& f)
{
    // The quoted name is the persistent one: renaming the C++ member leaves it alone, changing the
    // string does not.
    f.String(&TBaseSASSourceAction::fSourceName, "SourceName", "");
}

void TBaseSASSourceLevelAction::DeclareClass(TClassDecl& c) { c.Add(PersistentFields<TBaseSASSourceLevelAction>()); }

void TBaseSASSourceLevelAction::DeclareFields(TFieldDecl<TBaseSASSourceLevelAction>& f)
{
    f.Integer(&TBaseSASSourceLevelAction::fLevel, "Level", 0);
}

std::int8_t TBaseSASSourceLevelAction::ConsoleLevel()
{
    // Read once into a local, so the value checked is the value returned even if the setter runs
    // in between. Unchecked, the narrowing below would turn 128 into -128.
    const std::int32_t level = GetLevel();
    if (level < -128 || level > 127)
        throw ERangeError(u"SAS: Level %1 is outside -128..127"_s.arg(level));
    return std::int8_t(level);
}

void TSASSetFaderLevelAction::DeclareClass(TClassDecl& c)
{
    c.ID("SASSetFaderLevel").Description("Set fader level").Add(PersistentFields<TSASSetFaderLevelAction>());
}

void TSASSetFaderLevelAction::DeclareFields(TFieldDecl<TSASSetFaderLevelAction>& f)
{
    f.Integer(&TSASSetFaderLevelAction::fFadeTime, "FadeTime", 0);
}

void TSASSetFaderLevelAction::DoExecute(int, int)
{
    const std::int8_t level = ConsoleLevel();
    const std::int32_t fadeTime = GetFadeTime();
    // Without this a negative time would pass the std::min below and wrap in the unsigned cast:
    // -40 ms gives -1, sent on as 65535 units.
    if (fadeTime < 0)
        throw ERangeError(u"SAS: Fade time %1 is negative"_s.arg(fadeTime));
    // The remote sends at most 255 units (10.2 s): longer fades are clamped there.
    const std::int32_t units = std::min<std::int32_t>(fadeTime / 40, 0xFFFF);
    // The cap keeps this cast exact: 2621440 ms make 65536 units, which would otherwise wrap to 0.
    // The division drops the remainder, so 39 ms give 0 units and 79 ms give 1.
    GetSASRemote()->SetFaderLevel(GetSourceName(), level, std::uint16_t(units));
}

void TSASSetFaderInputGainAction::DeclareClass(TClassDecl& c)
{
    // No PersistentFields here: the class has no field of its own, and its bases declare
    // SourceName and Level.
    c.ID("SASSetFaderInputGain").Description("Set fader input gain");
}

void TSASSetFaderInputGainAction::DoExecute(int, int)
{
    const std::int8_t level = ConsoleLevel();
    GetSASRemote()->SetFaderInputGain(GetSourceName(), level);
}

void TSASSetPFLOnAction::DeclareClass(TClassDecl& c) { c.ID("SASSetPFLOn").Description("Turn on PFL"); }
// What the action calls PFL is Prelisten1 on the remote.
void TSASSetPFLOnAction::DoExecute(int, int) { GetSASRemote()->SetPrelisten1On(GetSourceName()); }

void TSASSetPFLOffAction::DeclareClass(TClassDecl& c) { c.ID("SASSetPFLOff").Description("Turn off PFL"); }
void TSASSetPFLOffAction::DoExecute(int, int) { GetSASRemote()->SetPrelisten1Off(GetSourceName()); }

void TSASSetFaderStartOnAction::DeclareClass(TClassDecl& c)
{
    c.ID("SASSetFaderStartOn").Description("Turn on fader start button light");
}
void TSASSetFaderStartOnAction::DoExecute(int, int) { GetSASRemote()->SetFaderStart(GetSourceName(), 1); }

void TSASSetFaderStartOffAction::DeclareClass(TClassDecl& c)
{
    c.ID("SASSetFaderStartOff").Description("Turn off fader start button light");
}
void TSASSetFaderStartOffAction::DoExecute(int, int) { GetSASRemote()->SetFaderStart(GetSourceName(), 0); }

void TBaseSASSetGPIAction::DeclareClass(TClassDecl& c) { c.Add(PersistentFields<TBaseSASSetGPIAction>()); }

void TBaseSASSetGPIAction::DeclareFields(TFieldDecl<TBaseSASSetGPIAction>& f)
{
    f.Integer(&TBaseSASSetGPIAction::fNumber, "Number", 1);
}

void TBaseSASSetGPIAction::SetGPI(std::uint8_t iValue)
{
    const std::int32_t number = GetNumber();
    if (number < 1 || number > SAS_MAX_GPI)
        throw ERangeError(u"SAS: GPI %1 is outside 1..%2"_s.arg(number).arg(SAS_MAX_GPI));
    // The number goes on counted from 1, not turned into an index from 0.
    GetSASRemote()->SetGPI(number, iValue);
}

void TSASSetGPIOnAction::DeclareClass(TClassDecl& c) { c.ID("SASSetGPIOn").Description("Turn on GPI"); }
void TSASSetGPIOnAction::DoExecute(int, int) { SetGPI(1); }

void TSASSetGPIOffAction::DeclareClass(TClassDecl& c) { c.ID("SASSetGPIOff").Description("Turn off GPI"); }
void TSASSetGPIOffAction::DoExecute(int, int) { SetGPI(0); }
