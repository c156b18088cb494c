/*
 * Runs the DHD actions: each DoExecute works out a 16-bit console address where it needs one,
 * looks up its remote and makes one call on it, ignoring the playlist and time offset it is given.
 * The PFL and fader actions share ConsoleAddress and the loading of the older "Channel" entry,
 * while the logic action sends its stored address unshifted. Nothing is caught here, so a bad
 * address or a missing remote leaves DoExecute as an exception. The module at the end offers the
 * four concrete classes as IAction providers.
 */
#include "remote/dhd/dhd_actions.h"

#include "classes/json/document_tree.h"
#include "classes/persist/field_table.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "classes/xml/sxml.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Takes 64 bits so that callers can add or subtract before the check. The check comes before the
// cast, which would otherwise wrap 65536 to address 0.
std::uint16_t Address16(std::int64_t iAddress)
{
    if (iAddress < 0 || iAddress > 0xFFFF)
        throw ERangeError(u"DHD: Address %1 out of range"_s.arg(iAddress));
    return std::uint16_t(iAddress);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBaseDHDChannelValueAction

void TBaseDHDChannelValueAction::DeclareClass(TClassDecl& c)
{
    c.Add(PersistentFields<TBaseDHDChannelValueAction>());
}

void TBaseDHDChannelValueAction::DeclareFields(TFieldDecl<TBaseDHDChannelValueAction>& f)
{
    f.Integer(&TBaseDHDChannelValueAction::fFaderChannel, "FaderChannel", 0);
    f.Integer(&TBaseDHDChannelValueAction::fFader, "Fader", 0);
    f.OnOff(&TBaseDHDChannelValueAction::fValue, "Value", false);
}

std::uint16_t TBaseDHDChannelValueAction::ConsoleAddress()
{
    // With both set, the fixed fader wins here (the form offers it as the choice of the newer
    // firmware), while the remote's own player faders go by the channel first: action lists
    // stored with both rely on this order.
    const std::int32_t fader = GetFader();
    // Fader 1 gives address 0 and fader 65536 gives 65535, the last that fits. Zero or a negative
    // fader counts as unset and leaves the choice to the channel.
    if (fader > 0)
        return Address16(std::int64_t(fader) - 1);
    const std::int32_t channel = GetFaderChannel();
    // Channel 0 is no channel: without a fader or a channel the action would switch address
    // 4096, which no one chose.
    if (channel <= 0)
        throw EDHDError(TranslateText("DHD: Neither a fader nor a channel is set"));
    // Channel 1 gives 4097, and 61439 is the highest that fits. Widening before the addition turns
    // a huge channel into a range error instead of an int overflow.
    return Address16(std::int64_t(channel) + 4096);
}

void TBaseDHDChannelValueAction::DoLoadFromXML(ISXMLNode* iNode)
{
    // The inherited load goes first so that an older "Channel" entry has the last word over the
    // fader.
    TBaseDHDAction::DoLoadFromXML(iNode);
    Ref<ISXMLNodeList> children = iNode->GetChildNodes();
    for (int i = 0; children && i < children->GetCount(); ++i) {
        Ref<ISXMLNode> child = children->GetItem(i);
        if (!child || child->GetNodeName() != u"Channel"_s)
            continue;
        // Text that is no whole number leaves fFader as loaded. If several "Channel" nodes hold
        // numbers, the last one wins.
        bool ok = false;
        const int channel = child->GetNodeText().trimmed().toInt(&ok);
        if (ok)
            fFader = channel;
    }
}

void TBaseDHDChannelValueAction::DoLoad(IPersistentObject* iObject)
{
    TBaseDHDAction::DoLoad(iObject);
    if (iObject && iObject->HasName(u"Channel"_s))
        fFader = std::int32_t(iObject->FindInteger(u"Channel"_s, fFader));
}

// ---------------------------------------------------------------------------------------------
// The actions

void TDHDSetPFLAction::DeclareClass(TClassDecl& c)
{
    c.ID("DHDSetPFL").OtherID("RM4200DSetPFL").Category("DHD").Description("Set PFL").Add(
        PersistentFields<TDHDSetPFLAction>());
}

void TDHDSetPFLAction::DeclareFields(TFieldDecl<TDHDSetPFLAction>& f)
{
    f.Boolean(&TDHDSetPFLAction::fAutoMute, "AutoMute", false);
}

void TDHDSetPFLAction::DoExecute(int, int)
{
    // The address is worked out before the remote is looked up, so an action with neither fader
    // nor channel reports that even when no DHD remote is configured.
    const std::uint16_t address = ConsoleAddress();
    GetDHDRemote()->SetPFL(address, GetValue(), GetAutoMute());
}

void TDHDSetFaderOnAction::DeclareClass(TClassDecl& c)
{
    c.ID("DHDSetFaderOn").OtherID("RM4200DSetFaderOn").Category("DHD").Description("Set Fader On/Off");
}

void TDHDSetFaderOnAction::DoExecute(int, int)
{
    const std::uint16_t address = ConsoleAddress();
    GetDHDRemote()->SetFaderOn(address, GetValue());
}

void TDHDSetAllPFLOffAction::DeclareClass(TClassDecl& c)
{
    c.ID("DHDSetAllPFLOff").OtherID("RM4200DSetAllPFLOff").Category("DHD").Description("Set all PFL off");
}

void TDHDSetAllPFLOffAction::DoExecute(int, int)
{
    GetDHDRemote()->SetAllPFLOff();
}

void TDHDSetLogicAction::DeclareClass(TClassDecl& c)
{
    c.ID("DHDSetLogic").OtherID("RM4200DSetLogic").Category("DHD").Description("Set Logic").Add(
        PersistentFields<TDHDSetLogicAction>());
}

void TDHDSetLogicAction::DeclareFields(TFieldDecl<TDHDSetLogicAction>& f)
{
    f.Integer(&TDHDSetLogicAction::fAddress, "Address", 0);
    f.OnOff(&TDHDSetLogicAction::fValue, "Value", false);
}

void TDHDSetLogicAction::DoExecute(int, int)
{
    // Unlike a fader, the logic address is not counted from 1: a stored 5 is sent as 5, and the
    // default 0 is a valid address.
    const std::uint16_t address = Address16(GetAddress());
    GetDHDRemote()->SetLogic(address, GetValue());
}

// ---------------------------------------------------------------------------------------------
// TDHDActionsModule

void TDHDActionsModule::DeclareClass(TClassDecl& c)
{
    c.ID("DHDActions")
        .Description("DHD actions")
        .Add<ProvidesClassAttribute>(IID_IAction, TDHDSetPFLAction::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IAction, TDHDSetAllPFLOffAction::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IAction, TDHDSetFaderOnAction::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IAction, TDHDSetLogicAction::ClassInfo(), 0);
}
