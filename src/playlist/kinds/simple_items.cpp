/*
 * Implements three playlist item kinds that differ from their shared base mainly in the values
 * AfterConstruction sets and in the capabilities they report. Each AfterConstruction runs the base
 * version first and then assigns fields directly, so the values given here are the ones that
 * remain. The break and command kinds also register an item category, and the command kind alone
 * adds a persistent field, which its getter and setter reach through the field helpers.
 */
#include "playlist/kinds/simple_items.h"

#include "classes/enums/enum_conv.h"

using namespace SendalonTypes;

// ---------------------------------------------------------------------------------------------

void TErrorPlaylistItem::DeclareClass(TClassDecl& c) { c.ID("Error").Description("Error"); }

TErrorPlaylistItem::TErrorPlaylistItem(IInstanceData* iInstance) : TPlaylistItem(iInstance) {}

TErrorPlaylistItem::~TErrorPlaylistItem() = default;

void TErrorPlaylistItem::AfterConstruction()
{
    TPlaylistItem::AfterConstruction();
    // Nobody else holds the object yet: no lock, no change message.
    fArtist = TranslateText("ERROR");
    fItemType = pitError;
    fOptions.Include(pioErrorCheckError);
}

Ref<TErrorPlaylistItem> TErrorPlaylistItem::CreateWithMessage(IInstanceData* iInstance, const QString& iMessage)
{
    // AfterConstruction takes no arguments and so cannot know the message; the title is therefore
    // set as a second step, on the item that Create returned.
    Ref<TErrorPlaylistItem> item = Create<TErrorPlaylistItem>(iInstance);
    item->SetTitle(iMessage);
    return item;
}

TPlaylistItemCapabilities TErrorPlaylistItem::GetCapabilities() { return {picEditDuration}; }

// ---------------------------------------------------------------------------------------------

void TBreakPlaylistItem::DeclareClass(TClassDecl& c)
{
    c.ID("Break").Description("Automation Break Point").Add<ItemCategoryAttribute>(picBreak);
}

TBreakPlaylistItem::TBreakPlaylistItem(IInstanceData* iInstance) : TPlaylistItem(iInstance) {}

TBreakPlaylistItem::~TBreakPlaylistItem() = default;

void TBreakPlaylistItem::AfterConstruction()
{
    TPlaylistItem::AfterConstruction();
    // Logs and remote peers match the title as it stands, whatever the interface language.
    fTitle = QStringLiteral("BREAK");
    fItemType = pitBreak;
}

TPlaylistItemCapabilities TBreakPlaylistItem::GetCapabilities() { return {}; }

// ---------------------------------------------------------------------------------------------

void TCommandPlaylistItem::DeclareClass(TClassDecl& c)
{
    c.ID("Command").Description("Command").Add<ItemCategoryAttribute>(picCommand).Add(
        PersistentFields<TCommandPlaylistItem>());
}

void TCommandPlaylistItem::DeclareFields(TFieldDecl<TCommandPlaylistItem>& f)
{
    // A document without this field yields an empty command. The change flag matches the one
    // SetCommand passes to WriteField, so a change to one needs the same change in the other.
    f.String(&TCommandPlaylistItem::fCommand, "Command", "").Change(cdPIItemData);
}

TCommandPlaylistItem::TCommandPlaylistItem(IInstanceData* iInstance) : TPlaylistItem(iInstance) {}

TCommandPlaylistItem::~TCommandPlaylistItem() = default;

void TCommandPlaylistItem::AfterConstruction()
{
    TPlaylistItem::AfterConstruction();
    fTitle = QStringLiteral("COMMAND");
    fItemType = pitCommand;
    // A command takes no time on air, so it must not push the items after it.
    fTiming = timExcluded;
}

QString TCommandPlaylistItem::GetCommand() { return ReadField(fCommand); }

void TCommandPlaylistItem::SetCommand(const QString& iValue) { WriteField(fCommand, iValue, cdPIItemData); }

TPlaylistItemCapabilities TCommandPlaylistItem::GetCapabilities() { return {}; }
