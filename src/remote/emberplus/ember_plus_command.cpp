/*
 * Turns an announced parameter path and value text into a command text when a rule fits.
 * ExecuteIfMatches asks CommandIfMatches, which asks Matches, which leaves the value test to
 * EmberPlusValueMatches; a miss at any stage ends as an empty text and nothing is sent. A rule
 * reads its fields under its own read scope. The list hands out references to its rules, so
 * callers evaluate them after the list's lock is released.
 */
#include "remote/emberplus/ember_plus_command.h"

#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/field_table.h"
#include "classes/texts/value_text.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// A rule's number: the text read with either separator, 0 when it is none, at single precision
// (so a device's 0.1f and a rule's "0.1" compare equal).
float RuleNumber(const QString& iText)
{
    return float(StrToDoubleAnySepDef(iText, 0.0));
}

}  // namespace

// Works in two stages: the text conditions return from the first switch before any number is
// parsed, and the ordering conditions go on to the numeric one. With value "10" and reference "9",
// dcGreater compares 10 > 9 and holds, although "10" sorts before "9" as text.
bool EmberPlusValueMatches(TDataCondition iCondition, const QString& iValue, const QString& iReference)
{
    switch (iCondition) {
    case SendalonTypes::dcEquals:
        return iValue == iReference;
    case SendalonTypes::dcNotEquals:
        return iValue != iReference;
    case SendalonTypes::dcAny:
        return true;
    default:
        break;
    }
    // Since unreadable text becomes 0, value "abc" meets dcLessOrEqual against "0" (0 <= 0) but
    // not dcLess.
    const float value = RuleNumber(iValue);
    const float reference = RuleNumber(iReference);
    switch (iCondition) {
    case SendalonTypes::dcLess:
        return value < reference;
    case SendalonTypes::dcLessOrEqual:
        return value <= reference;
    case SendalonTypes::dcGreaterOrEqual:
        return value >= reference;
    case SendalonTypes::dcGreater:
        return value > reference;
    // A condition that neither switch handles matches nothing, so it cannot set off a command.
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// TEmberPlusCommand

void TEmberPlusCommand::DeclareClass(TClassDecl& c)
{
    c.ID("EmberPlusCommand")
        .Description("Ember+ Command")
        .TypeDescription("Ember+ Command")
        .Add<PersistentXMLNodeNameAttribute>(u"Command"_s)
        .Add(PersistentFields<TEmberPlusCommand>());
}

void TEmberPlusCommand::DeclareFields(TFieldDecl<TEmberPlusCommand>& f)
{
    f.String(&TEmberPlusCommand::fParameter, "Parameter", "");
    // The default is given as text here and as dcEquals in the member's initializer; the two have
    // to change together.
    f.Enum(&TEmberPlusCommand::fValueCondition, "ValueCondition", "Equals");
    f.String(&TEmberPlusCommand::fValue, "Value", "");
    f.String(&TEmberPlusCommand::fCommand, "Command", "");
}

TEmberPlusCommand::TEmberPlusCommand(IInstanceData* iInstance) : TConfigObject(iInstance) {}

TEmberPlusCommand::~TEmberPlusCommand() = default;

bool TEmberPlusCommand::Matches(const QString& iParameter, const QString& iValue)
{
    // Held over both tests, so the condition and its reference value cannot change between them.
    // The path is compared first, which spares rules for other parameters the number parsing.
    TReadScope read(*this);
    return iParameter == fParameter && EmberPlusValueMatches(fValueCondition, iValue, fValue);
}

QString TEmberPlusCommand::CommandIfMatches(const QString& iParameter, const QString& iValue)
{
    TReadScope read(*this);
    // Matches opens a second read scope on the same object inside this one, so the lock has to
    // allow nested reads by one thread.
    if (!fEnabled || !Matches(iParameter, iValue))
        return QString();
    // QString::replace works in place; the copy keeps the placeholder in the stored template for
    // the next value. Every occurrence is filled: "A $VALUE B $VALUE" with "5" gives "A 5 B 5",
    // while "$value" stays as it is.
    QString command = fCommand;
    return command.replace(u"$VALUE"_s, iValue, Qt::CaseSensitive);
}

void TEmberPlusCommand::ExecuteIfMatches(const QString& iParameter, const QString& iValue)
{
    // The rule's read scope has ended when this call returns, so the posting below happens without
    // the rule's lock. A matching rule whose command is empty stops here just like a mismatch.
    const QString command = CommandIfMatches(iParameter, iValue);
    if (command.isEmpty())
        return;
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    IRemoteController* controller = instance ? instance->GetRemoteController() : nullptr;
    if (!controller)
        return;
    // Posted as this rule's text: a SLEEP in it pauses only this rule's later texts, never the
    // caller.
    auto* queued = dynamic_cast<TInstanceObject*>(controller);
    if (queued && queued->HasMessageQueue())
        PostMessageTo(queued->GetMessageHandle(), TMessageRec(GetObjectID(), MSG_REMOTE_COMMAND, TVariantArray{command}));
    else
        controller->ExecuteCommand(command);
}

// ---------------------------------------------------------------------------------------------
// TEmberPlusCommandList

void TEmberPlusCommandList::DeclareClass(TClassDecl& c)
{
    c.Add<PersistentXMLNodeNameAttribute>(u"EmberPlusCommands"_s)
        .Add<ListGUIDAttribute>(IID_IEmberPlusCommandList)
        .Add<ItemGUIDAttribute>(IID_IEmberPlusCommand);
}

TEmberPlusCommandList::TEmberPlusCommandList(IInstanceData* iInstance, bool iOwnsObjects)
    : TConfigObjectList(iInstance, iOwnsObjects)
{
}

TEmberPlusCommandList::~TEmberPlusCommandList() = default;

Ref<IEmberPlusCommand> TEmberPlusCommandList::GetCommand(int iIndex)
{
    TReadScope read(*this);
    // The reference is taken while the read scope is held, before another thread can remove the
    // item.
    return QueryRef<IEmberPlusCommand>(InternalGetItem(iIndex));
}

// Returns a snapshot: the caller walks it without the list's lock, and a rule removed meanwhile
// stays alive, and can still match, until the vector is gone.
std::vector<Ref<IEmberPlusCommand>> TEmberPlusCommandList::GetCommands()
{
    TReadScope read(*this);
    std::vector<Ref<IEmberPlusCommand>> result;
    const int count = ItemCount();
    result.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        if (Ref<IEmberPlusCommand> command = QueryRef<IEmberPlusCommand>(InternalGetItem(i)))
            result.push_back(command);
    return result;
}

void TEmberPlusCommandList::DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    // A null item fails the cast too and is refused. The test precedes the base call, so the
    // exception leaves the list as it was.
    if (!dynamic_cast<IEmberPlusCommand*>(iItem))
        throw EIntfCastError(u"Interface not supported"_s);
    TConfigObjectList::DoBeforeInsert(iItem, iMetadata, iIndex);
}
