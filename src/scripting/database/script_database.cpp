/*
 * Runs a database by calling named routines of a script. The connect job builds and starts a
 * script host on its own, and its installer then publishes that host through SetHost as the
 * current one. Searches, lookups, saves and tree requests fetch a routine from that host with
 * GetMethod, wrap their arguments as script values and stamp returned items with this database's
 * ID. The host pointer and the lost mark share fHostLock, which is held only to read or swap them,
 * not while a script routine runs.
 */
#include "scripting/database/script_database.h"

#include "app/factory/factory.h"
#include "app/instance/database_tree_intf.h"
#include "classes/enums/enum_conv.h"  // TranslateText, FormatPercentS
#include "classes/persist/field_table.h"
#include "classes/texts/time_text.h"
#include "classes/threads/simple_thread.h"  // CurrentExceptionText
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "script/host/object_binding.h"
#include "scripting/core/core_library.h"

using namespace Qt::StringLiterals;
using script::Value;

namespace scripting {

namespace {

Value ProgramValue(IInterface* iObject) { return script::MakeProgramValue(Ref<IInterface>(iObject)); }

Ref<IPlaylistItem> ItemOf(const Value& iValue)
{
    return Ref<IPlaylistItem>(script::binding::HostInterface<IPlaylistItem>(iValue));
}

}  // namespace

void TScriptDatabase::DeclareClass(TClassDecl& c)
{
    c.ID("Script").Description("Script").Add(PersistentFields<TScriptDatabase>());
}

void TScriptDatabase::DeclareFields(TFieldDecl<TScriptDatabase>& f)
{
    // Carries the same change flags as SetFilename, so both ways of setting the name report the
    // same kind of change.
    f.String(&TScriptDatabase::fFilename, "Filename", "").Change(cdSDFilename | CHANGE_RESTART);
}

TScriptDatabase::TScriptDatabase(IInstanceData* iInstance) : TBaseAutoLockingDatabase(iInstance)
{
    // No file name has been read yet, so the ID published here is the bare prefix that
    // DoGetUniqueID builds on.
    PublishUniqueID(u"script:"_s);
}

TScriptDatabase::~TScriptDatabase() = default;

QString TScriptDatabase::GetFilename() { return ReadField(fFilename); }

void TScriptDatabase::SetFilename(const QString& iValue)
{
    TUpdateScope update(*this);
    WriteField(fFilename, iValue, cdSDFilename | CHANGE_RESTART);
}

// With the file name "music.pas" the caption is "Script (music.pas)" and the unique ID
// "script:music.pas".
QString TScriptDatabase::GetDefaultCaption() { return u"Script ("_s + fFilename + u')'; }

QString TScriptDatabase::DoGetUniqueID() { return u"script:"_s + fFilename; }

TScriptDatabase::THost TScriptDatabase::Host()
{
    std::lock_guard lock(fHostLock);
    return fScript;
}

void TScriptDatabase::SetHost(THost iHost)
{
    std::lock_guard lock(fHostLock);
    fScript = std::move(iHost);
    // fLostHost is a bare address used only for comparison. A new host could be allocated where a
    // freed one lay, so a mark left standing could make DoDisconnect skip the new host's
    // Disconnect.
    fLostHost = nullptr;
}

// Takes the host as an argument so that a caller can work on its own counted copy. Without iForce,
// a null host and a missing routine both give an empty method, and callers need just one test.
script::TScriptMethod TScriptDatabase::GetMethod(const THost& iHost, const QString& iName, bool iForce)
{
    if (!iHost) {
        if (iForce)
            throw Exception(TranslateText("Script not loaded."));
        return {};
    }
    script::TScriptMethod method = iHost->GetProcMethod(iName);
    if (!method && iForce)
        throw Exception(FormatPercentS(TranslateText("Missing function or procedure: %s"), {iName}));
    return method;
}

TScriptDatabase::TConnectJob TScriptDatabase::PrepareConnect()
{
    // The host is made, compiled and run outside the object's lock; no other caller sees it
    // before the installer makes it the current one.
    return [this, fileName = fFilename, instance = Instance()]() -> TInstaller {
        // File name and instance were copied when the job was prepared, so a later SetFilename
        // does not affect this run. If a step throws, no installer is returned and the unfinished
        // host is released with its last reference.
        auto host = std::make_shared<script::TSendalonScript>(InstanceScriptHostOptions(instance));
        try {
            host->LoadFromFile(fileName);
            host->Compile();
            // The main block runs before Connect, so whatever it sets up is there when Connect is
            // called.
            host->Execute();
        } catch (const std::exception&) {
            Log(SendalonTypes::lcError, "Error compiling database script %s: %s",
                {fileName, CurrentExceptionText().trimmed()});
            throw;
        }
        // Outside the try block: an exception from Connect leaves the job without the compile
        // error entry.
        if (script::TScriptMethod connect = host->GetProcMethod(u"Connect"_s))
            connect.Call();
        return [this, host] { SetHost(host); };
    };
}

// Takes the host out of fScript under the lock and calls the script afterwards. From then on
// Host() returns null, while a call that already holds a reference can still finish. An exception
// from Disconnect is logged and goes no further, so it does not stop the base from disconnecting.
void TScriptDatabase::DoDisconnect()
{
    THost host;
    bool lost = false;
    {
        std::lock_guard lock(fHostLock);
        host = std::move(fScript);
        fScript.reset();
        // True only when the host being removed is the very one IsConnectionAlive marked.
        lost = host && host.get() == fLostHost;
        fLostHost = nullptr;
    }
    if (!host || lost)
        return;
    try {
        if (script::TScriptMethod disconnect = host->GetProcMethod(u"Disconnect"_s))
            disconnect.Call();
    } catch (const std::exception&) {
        Log(SendalonTypes::lcError, "Error in database script %s: %s", {fFilename, CurrentExceptionText().trimmed()});
    }
}

bool TScriptDatabase::IsConnectionAlive()
{
    // Outside the object's lock (the connect thread): the counted reference keeps the host alive
    // should the database be switched off meanwhile.
    const THost host = Host();
    const script::TScriptMethod alive = GetMethod(host, u"ConnectionAlive"_s, false);
    // No host, or a script without the routine, counts as alive and so triggers no reconnect.
    if (!alive)
        return true;
    bool answer = false;
    try {
        answer = alive.Call().i != 0;
    } catch (...) {
        // A check that throws marks the host as lost just as a false answer does, then passes the
        // exception on.
        std::lock_guard lock(fHostLock);
        if (fScript == host)
            fLostHost = host.get();
        throw;
    }
    if (!answer) {
        // The base reconnects at once; a lost connection is not disconnected by the script.
        std::lock_guard lock(fHostLock);
        // A reconnect may have installed another host during the call; the mark must not be set
        // for a host that is no longer current.
        if (fScript == host)
            fLostHost = host.get();
    }
    return answer;
}

void TScriptDatabase::DoWhileConnected()
{
    try {
        // Any result is ignored and an exception is only logged, so this routine cannot report a
        // lost connection; that is left to ConnectionAlive.
        if (script::TScriptMethod keepAlive = GetMethod(fScript, u"IsConnected"_s, false))
            keepAlive.Call();
    } catch (const std::exception&) {
        Log(SendalonTypes::lcError, "Error in database script %s: %s", {fFilename, CurrentExceptionText().trimmed()});
    }
}

void TScriptDatabase::DoExecuteSQL(const QString& iSQL)
{
    TUpdateScope update(*this);
    CheckConnected();
    // GetMethod also returns empty without a host, which would drop the statement silently, hence
    // the connection check before it.
    if (script::TScriptMethod execute = GetMethod(fScript, u"ExecuteSQL"_s, false))
        execute.Call({script::MakeStr(iSQL)});
}

TDatabaseCapabilities TScriptDatabase::GetCapabilities()
{
    // Without the object's lock: a reconnect may replace the host meanwhile, but not free the
    // one this call holds.
    const THost host = Host();
    const script::TScriptMethod method = GetMethod(host, u"GetCapabilities"_s, false);
    if (!method)
        return {};
    const Value answer = method.Call();
    // An answer that is not a set, or has no set object, counts as no capabilities. Otherwise the
    // low two bits are translated one by one: 0x3 gives both flags, 0x2 only dcReverseLookup, and
    // higher bits are ignored.
    const std::uint64_t bits
        = answer.t == script::Tag::Set && answer.o ? static_cast<const script::SetObj*>(answer.o)->bits[0] : 0;
    TDatabaseCapabilities result;
    if (bits & 0x1)
        result |= dcUpdateItem;
    if (bits & 0x2)
        result |= dcReverseLookup;
    return result;
}

// Accepts null, so a nil answer from the script passes through the callers unchanged. An ID the
// script set itself is overwritten.
void TScriptDatabase::Claim(IPlaylistItem* iItem)
{
    if (iItem)
        iItem->SetDatabase(GetUniqueID());
}

void TScriptDatabase::Claim(IPlaylist* iPlaylist)
{
    for (int index = 0; index < iPlaylist->GetCount(); ++index)
        Claim(iPlaylist->GetItem(index).get());
}

Ref<IPlaylist> TScriptDatabase::FillPlaylist(const QString& iName, std::vector<Value> iArguments)
{
    Ref<IPlaylist> playlist = FactoryOf(Instance())->CreatePlaylist();
    if (script::TScriptMethod fill = GetMethod(fScript, iName, false)) {
        // The playlist goes last, matching the script's declaration: SearchItems receives the
        // term, then the playlist. The script fills this object in place, so its items can be
        // claimed only after the call.
        iArguments.push_back(ProgramValue(playlist.get()));
        fill.Call(iArguments);
        Claim(playlist.get());
    }
    return playlist;
}

Ref<IPlaylist> TScriptDatabase::DoSearchItems(const QString& iTerm)
{
    return FillPlaylist(u"SearchItems"_s, {script::MakeStr(iTerm)});
}

// The sub-playlist number is not passed on; the script sees only the slot, as a floating-point
// date.
Ref<IPlaylist> TScriptDatabase::DoGetPlaylist(const QDateTime& iSlot, int)
{
    return FillPlaylist(u"GetPlaylist"_s, {Value::Float(QDateTimeToDateTime(iSlot))});
}

Ref<IPlaylistItem> TScriptDatabase::DoCreatePlaylistItem(const QString& iID)
{
    // A missing routine raises an exception here, whereas DoReverseLookup returns null in that
    // case.
    Ref<IPlaylistItem> item = ItemOf(GetMethod(fScript, u"CreatePlaylistItem"_s, true).Call({script::MakeStr(iID)}));
    Claim(item.get());
    return item;
}

void TScriptDatabase::DoSavePlaylistItem(IPlaylistItem* iItem)
{
    GetMethod(fScript, u"SavePlaylistItem"_s, true).Call({ProgramValue(iItem)});
}

void TScriptDatabase::DoFillDatabaseTree(IDatabaseTree* iTree, std::uint32_t iParent,
                                         const TDatabaseNodeData& iParentData)
{
    const script::TScriptMethod fill = GetMethod(fScript, u"FillDatabaseTree"_s, false);
    if (!fill)
        return;
    // Values are passed by position, so their order must match the script's FillDatabaseTree
    // heading. The node data is unpacked into single values, and the cast hands over this object
    // as the IDatabase that heading names.
    fill.Call({ProgramValue(iTree), Value::Int(iParent), ProgramValue(static_cast<IDatabase*>(this)),
               Value::Int(iParentData.NodeType), script::MakeStr(iParentData.Caption),
               Value::Float(iParentData.Duration), Value::Bool(iParentData.ExpectChildren),
               script::MakeStr(iParentData.Data)});
}

Ref<IPlaylistItem> TScriptDatabase::DoReverseLookup(const QString& iFilename)
{
    const script::TScriptMethod lookup = GetMethod(fScript, u"ReverseLookup"_s, false);
    if (!lookup)
        return {};
    Ref<IPlaylistItem> item = ItemOf(lookup.Call({script::MakeStr(iFilename)}));
    Claim(item.get());
    return item;
}

}  // namespace scripting
