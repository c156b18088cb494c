#pragma once
// Items that carry no audio and mark a place in a playlist: the error item (an entry that
// failed to load or was not found), the automation break point and the command item (a text
// command run when automation reaches it). The dummy item lives with the item base
// (playlist/item/dummy_playlist_item.h). None of them is playable; what automation does on
// reaching one belongs to the playback control.
//
// A new item gets the values its constructor sets; an item loaded from a document takes its
// fields from the document and the declared defaults for what the document lacks.
#include "playlist/item/playlist_item.h"

class IErrorPlaylistItem : public virtual IPlaylistItem {};
class IBreakPlaylistItem : public virtual IPlaylistItem {};

class ICommandPlaylistItem : public virtual IPlaylistItem {
public:
    virtual QString GetCommand() = 0;
    // A text that differs only in case is a change.
    virtual void SetCommand(const QString& iValue) = 0;
};

class TErrorPlaylistItem : public TPlaylistItem, public virtual IErrorPlaylistItem {
    SENDALON_CLASS(TErrorPlaylistItem, TPlaylistItem)
public:
    // Class ID "Error", description "Error"; not offered for adding by hand.
    static void DeclareClass(TClassDecl& c);

    explicit TErrorPlaylistItem(IInstanceData* iInstance);
    // A new error item whose title is iMessage (artist "ERROR", type pitError, marked erroneous).
    static Ref<TErrorPlaylistItem> CreateWithMessage(IInstanceData* iInstance, const QString& iMessage);

    // Only picEditDuration.
    TPlaylistItemCapabilities GetCapabilities() override;

protected:
    ~TErrorPlaylistItem() override;
    void AfterConstruction() override;
};

class TBreakPlaylistItem : public TPlaylistItem, public virtual IBreakPlaylistItem {
    SENDALON_CLASS(TBreakPlaylistItem, TPlaylistItem)
public:
    // Class ID "Break", description "Automation Break Point", category picBreak.
    static void DeclareClass(TClassDecl& c);

    explicit TBreakPlaylistItem(IInstanceData* iInstance);

    // None.
    TPlaylistItemCapabilities GetCapabilities() override;

protected:
    ~TBreakPlaylistItem() override;
    // Title "BREAK" (never translated), type pitBreak.
    void AfterConstruction() override;
};

class TCommandPlaylistItem : public TPlaylistItem, public virtual ICommandPlaylistItem {
    SENDALON_CLASS(TCommandPlaylistItem, TPlaylistItem)
public:
    // Class ID "Command", description "Command", category picCommand; field "Command".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TCommandPlaylistItem>& f);

    explicit TCommandPlaylistItem(IInstanceData* iInstance);

    QString GetCommand() override;
    void SetCommand(const QString& iValue) override;
    // None.
    TPlaylistItemCapabilities GetCapabilities() override;

protected:
    ~TCommandPlaylistItem() override;
    // Title "COMMAND" (never translated), type pitCommand, excluded from backtiming.
    void AfterConstruction() override;

private:
    QString fCommand;
};
