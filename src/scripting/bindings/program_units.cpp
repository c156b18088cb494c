/*
 * Makes the program's objects, types and a few free functions known to the script compiler.
 * Installing hands the core plug-in one factory per unit; a unit made that way passes the
 * compiler's registry to its declare function, which writes types and binds script headings to C++
 * member pointers. When a script then calls a bound method, the TArg specialisations turn its
 * values into C++ arguments and results back into script values. Headings are resolved against
 * what the registry already holds, so the order of declarations matters both between units and
 * inside one.
 */
#include "scripting/bindings/program_units.h"

#include "app/factory/factory.h"
#include "app/instance/database_intf.h"
#include "app/instance/database_tree_intf.h"
#include "app/instance/instance.h"
#include "audio/cardmixer/sound_card_mixer.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/configobj/config_object.h"
#include "classes/xml/strings.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/cartwall/cartwall_intf.h"
#include "playout/carts/cartwall_item.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"
#include "script/host/object_binding.h"
#include "script/host/script_plugin.h"

using namespace Qt::StringLiterals;
using namespace script;

namespace script::binding {

// A program object as a plain interface pointer (the lists' Add takes one): whatever the
// script passes, as long as the program made it.
template <>
struct TArg<IInterface*> {
    // Interface types qualify, but not those whose type info is marked as a class.
    static bool Accepts(const TType* t) { return t->kind == TK::Intf && t->intf && !t->intf->isClass; }
    static IInterface* Get(TCallContext&, Value& v)
    {
        // The cast is done before the tag is known to be Intf; the pointer may only be used after
        // the test that follows, which also turns nil and an emptied reference into null.
        auto* o = static_cast<IntfObj*>(v.o);
        if (v.t != Tag::Intf || !o || !o->obj)
            return nullptr;
        // An interface object can also be implemented by the script itself, with no program object
        // behind it. The dynamic cast tells the two apart, and the script gets an exception it can
        // catch instead of a pointer of the wrong kind.
        auto* program = dynamic_cast<TProgramObject*>(o->obj.get());
        if (!program)
            throw TScriptRaise(QStringLiteral("EIntfCastError"), QStringLiteral("Interface not supported"));
        return program->Object();
    }
    static Value Make(TCallContext*, IInterface* x) { return MakeProgramValue(Ref<IInterface>(x)); }
    static const char* Name() { return "IInterface*"; }
};

// A byte (TDatabaseTreeNodeType and the like): scripts pass an ordinal of 0 to 255.
template <>
struct TArg<std::uint8_t> {
    // The width has to match too, so a heading that says integer does not fit a C++ byte
    // parameter; it must name Byte or an alias of it such as TDatabaseTreeNodeType.
    static bool Accepts(const TType* t) { return t->kind == TK::Int && t->width == TWidth::U8; }
    // Keeps the low eight bits without a range check: 200 stays 200, while 300 would arrive as 44.
    static std::uint8_t Get(TCallContext&, Value& v) { return std::uint8_t(v.i); }
    static Value Make(TCallContext*, std::uint8_t x) { return Value::Int(x); }
    static const char* Name() { return "std::uint8_t"; }
};

// A single-byte character (the parity letter of a serial port): the character's low byte.
template <>
struct TArg<char> {
    static bool Accepts(const TType* t) { return t->kind == TK::Char; }
    // A character above 255 loses its high byte here: code 0x141 arrives as 0x41, the letter A.
    static char Get(TCallContext&, Value& v) { return char(std::uint8_t(v.i)); }
    // The step through an unsigned byte matters where char is signed: the byte 0xE9 has to become
    // character 233, not -23.
    static Value Make(TCallContext*, char x) { return Value::Char(std::uint8_t(x)); }
    static const char* Name() { return "char"; }
};

// A program interface the method takes as a plain pointer (IDatabase*, IPlaylistItem*): the
// object the script passes, held by the script's value for the call; nil gives null.
template <class I>
struct TArg<I*, std::enable_if_t<std::is_base_of_v<IInterface, I> && !std::is_same_v<I, IInterface>>> {
    // Delegates to the reference form, so a method taking I* fits the same script types as one
    // taking Ref<I>.
    static bool Accepts(const TType* t) { return TArg<Ref<I>>::Accepts(t); }
    static I* Get(TCallContext&, Value& v) { return HostInterface<I>(v); }
    // The raw pointer is wrapped in a reference first, so the script value shares ownership and
    // does not depend on the C++ side keeping the object.
    static Value Make(TCallContext*, I* x) { return MakeProgramValue(Ref<IInterface>(x)); }
    static const char* Name() { return "interface pointer"; }
};

// A browse-tree node's values as the script's record TDatabaseNodeData, field for field.
template <>
struct TArg<TDatabaseNodeData> {
    static bool Accepts(const TType* t)
    {
        // The record is recognised by its name alone, in any letter case as the script language
        // has it. Its fields are not compared here, so the declaration text in
        // DeclareSendalonInterfaces and the indexes in Get and Make must be changed together.
        return t->kind == TK::Record && t->name.compare(u"TDatabaseNodeData"_s, Qt::CaseInsensitive) == 0;
    }
    static TDatabaseNodeData Get(TCallContext& c, Value& v)
    {
        auto* record = static_cast<ArrObj*>(v.o);
        TDatabaseNodeData data;
        // A value that is no record, or one with fewer than nine fields, gives a
        // default-constructed node instead of an exception; the indexes 0 to 8 below rely on this
        // test.
        if (v.t != Tag::Array || !record || record->v.size() < 9)
            return data;
        std::vector<Value>& f = record->v;
        // The indexes follow the declared field order: Database is 0, NodeType 1, Caption 2,
        // Duration 3, and so on up to Item at 8. The two interface fields become references, so
        // the result can outlive the script's record.
        data.Database = TArg<Ref<IDatabase>>::Get(c, f[0]);
        data.NodeType = TArg<std::uint8_t>::Get(c, f[1]);
        data.Caption = StrOf(f[2]);
        data.Duration = TArg<double>::Get(c, f[3]);
        // A script boolean is stored as an integer, and anything but zero counts as true.
        data.ExpectChildren = f[4].i != 0;
        data.Data = StrOf(f[5]);
        data.Data2 = StrOf(f[6]);
        data.SubType = int(f[7].i);
        data.Item = TArg<Ref<IPlaylistItem>>::Get(c, f[8]);
        return data;
    }
    static Value Make(TCallContext*, const TDatabaseNodeData& x)
    {
        // Builds a new record at each call, so a script that changes the fields of what it got
        // does not change the node.
        auto* record = new ArrObj;
        // Same order as Get reads. A field put in the wrong place would still compile, and the
        // script would see it under another name.
        record->v = {MakeProgramValue(Ref<IInterface>(x.Database.get())),
                     Value::Int(x.NodeType),
                     MakeStr(x.Caption),
                     Value::Float(x.Duration),
                     Value::Bool(x.ExpectChildren),
                     MakeStr(x.Data),
                     MakeStr(x.Data2),
                     Value::Int(x.SubType),
                     MakeProgramValue(Ref<IInterface>(x.Item.get()))};
        record->Recount();
        return Value::Adopt(Tag::Array, record);
    }
    static const char* Name() { return "TDatabaseNodeData"; }
};

} // namespace script::binding

namespace {

// Script identities of program interfaces that carry no GUID of their own yet.
constexpr QUuid kIID_IStrings{0x1D6B7E20, 0x4C1A, 0x4E57, 0x9B, 0x3F, 0x0A, 0x61, 0xD2, 0x7C, 0x85, 0x11};
// These ids go to BindProgramInterface in the place where other interfaces pass the IID_ constant
// from their own header. No two may be equal, as an id is what identifies the interface.
constexpr QUuid kIID_IPlayoutEngine{0x8C3A2F61, 0x0E4D, 0x4B92, 0xA1, 0x7E, 0x3D, 0x55, 0x90, 0xB2, 0x6C, 0x04};
constexpr QUuid kIID_IPlaybackControl{0x2F91D4B8, 0x6A03, 0x47C5, 0x8D, 0x2E, 0xB7, 0x14, 0x0C, 0x69, 0xE3, 0x5A};
constexpr QUuid kIID_IDummyPlaylistItem{0x71C4E0A2, 0x9D36, 0x4B18, 0xB5, 0x4F, 0x28, 0xE9, 0x03, 0x6A, 0xC7, 0x5D};
constexpr QUuid kIID_IDatabaseTree{0x3E8B5D17, 0xC2A4, 0x4F69, 0x9E, 0x0B, 0x74, 0x1D, 0xA3, 0x58, 0xF6, 0x2C};
constexpr QUuid kIID_IPersistentStorage{0x5A17C3E9, 0x2B64, 0x4D0F, 0x8E, 0x91, 0x36, 0xC2, 0x7F, 0x0A, 0xD4, 0x58};
constexpr QUuid kIID_IPersistentObject{0x9F2D6B40, 0x71A8, 0x4C35, 0xB2, 0x6E, 0x0D, 0x93, 0x4A, 0xE1, 0x57, 0xC6};

// Declared ahead: no GUID, no methods yet; headings can name it and scripts hand it on.
void Ahead(TRegistry& r, const QString& iName, const QString& iParent = u"IUnknown"_s)
{
    // A name that is already there is left as it is, so declaring ahead cannot replace an
    // interface bound earlier with its methods.
    if (!r.FindInterface(iName))
        r.AddInterface(iName, QUuid(), iParent);
}

// Adapts a plain declare function to the import interface the script plug-in works with. It keeps
// no registry, only the name and the function.
class TProgramUnit : public IScriptImport {
public:
    using TDeclare = void (*)(TRegistry&);
    // A plain function pointer is enough, since the declare functions get what they work on as
    // their argument and capture nothing.
    TProgramUnit(QString iName, TDeclare iDeclare) : fName(std::move(iName)), fDeclare(iDeclare) {}
    QString UnitName() const override { return fName; }
    void CompileImport(TRegistry& ioDeclarations) override { fDeclare(ioDeclarations); }

private:
    QString fName;
    // Called without a test, so it must not be null; the install table supplies a function for
    // each unit.
    TDeclare fDeclare;
};

void DeclareExportInterfaces(TRegistry& r)
{
    // Only the name is known to scripts: they can hold such a list and pass it on, but have no
    // methods to call on it.
    Ahead(r, u"IInterfaceList"_s);
}

// Adds nothing to the registry. The unit still has its name and its place in the install table,
// and the parameter stays unnamed because only the signature is needed to match TDeclare.
void DeclareSimpleXMLInterface(TRegistry&)
{
}

void DeclareSimpleSQLInterface(TRegistry&)
{
}

void DeclarePersistentStorageInterface(TRegistry& r)
{
    // The JSON document tree as far as scripts build an answer and read a request with it (the
    // REST handlers): any node as JSON text, an object's members, and a new object or a parsed text.
    // Both ahead first: each names the other.
    Ahead(r, u"IPersistentStorage"_s);
    // The parent has to exist by now, which is why the storage interface is declared ahead before
    // the object that derives from it.
    Ahead(r, u"IPersistentObject"_s, u"IPersistentStorage"_s);
    // Takes up the name declared ahead, now with its id and methods. AsObject can name
    // IPersistentObject in its heading because that name is already known.
    TInterfaceInfo* storage = BindProgramInterface<IPersistentStorage>(r, u"IPersistentStorage"_s, kIID_IPersistentStorage, u"IUnknown"_s);
    // Set for each interface bound with its C++ type in these units; Ahead does not set it, which
    // keeps mere names distinguishable.
    storage->complete = true;
    // The way from parsed text to its members: JSONToPersistentStorage gives an
    // IPersistentStorage, and only the object from AsObject has HasName and FindString.
    BindMethod<IPersistentStorage>(r, storage, u"Function AsObject : IPersistentObject"_s, &IPersistentStorage::AsObject);
    BindMethod<IPersistentStorage>(r, storage, u"Function IsEmpty : boolean"_s, &IPersistentStorage::IsEmpty);
    BindMethod<IPersistentStorage>(r, storage, u"Function AsJSon( iIndent : boolean; iEscape : boolean) : string"_s,
                                   &IPersistentStorage::AsJSon);
    // Deriving from IPersistentStorage gives scripts AsJSon and IsEmpty on an object too, without
    // binding them a second time.
    TInterfaceInfo* object = BindProgramInterface<IPersistentObject>(r, u"IPersistentObject"_s, kIID_IPersistentObject, u"IPersistentStorage"_s);
    object->complete = true;
    BindMethod<IPersistentObject>(r, object, u"Function GetCount : integer"_s, &IPersistentObject::GetCount);
    BindMethod<IPersistentObject>(r, object, u"Function HasName( const iName : string) : boolean"_s, &IPersistentObject::HasName);
    BindMethod<IPersistentObject>(r, object, u"Function FindString( const iName : string; const iDefault : string) : string"_s,
                                  &IPersistentObject::FindString);
    // The setters return an IPersistentObject, so a script can chain them on the result:
    // CreatePersistentObject.SetString('a', 'x').SetNumber('b', 2).
    BindMethod<IPersistentObject>(r, object, u"Function SetNumber( const iName : string; const iValue : double) : IPersistentObject"_s,
                                  &IPersistentObject::SetNumber);
    BindMethod<IPersistentObject>(r, object, u"Function SetString( const iName : string; const iValue : string) : IPersistentObject"_s,
                                  &IPersistentObject::SetString);
    BindMethod<IPersistentObject>(r, object, u"Function SetBoolean( const iName : string; const iValue : boolean) : IPersistentObject"_s,
                                  &IPersistentObject::SetBoolean);
    // Free functions go in with Bind, without an interface; these two are the script's ways to get
    // its first node.
    Bind(r, u"Function CreatePersistentObject : IPersistentObject"_s, []() { return CreatePersistentObject(); });
    Bind(r, u"Function JSONToPersistentStorage( iJSON : string) : IPersistentStorage"_s,
         [](const QString& iJSON) { return JSONToPersistentStorage(iJSON); });
}

void DeclareSendalonTypes(TRegistry& r)
{
    // The program's exceptions that reach scripts by their class name.
    for (const QString& name : {u"EMessage"_s, u"EMaxAge"_s, u"ENotConnected"_s, u"EContainerIsEmpty"_s})
        r.AddClass(name, u"Exception"_s);
    // The unit is seconds, as the library's conversions show: TimeValueToDateTime divides by 86400
    // to get days.
    r.AddType(u"TTimeValue"_s, u"Double"_s);
    // The item types with their set, ordinal for ordinal the program's.
    const TEnumTypeInfo& types = EnumTypeInfo<SendalonTypes::TPlaylistItemType>();
    // The names are taken from the program's own enum information instead of being typed again, so
    // a new item type reaches scripts without a change here.
    QStringList names;
    // A string_view need not end in a zero, hence the explicit length.
    for (std::string_view name : types.ValueNames)
        names << QString::fromUtf8(name.data(), qsizetype(name.size()));
    // The compiler reads a text such as "(A, B, C)" and numbers the names 0, 1, 2. The ordinals
    // agree with the C++ enum only as long as ValueNames is in ordinal order and has no gaps.
    r.AddType(u"TPlaylistItemType"_s, u"("_s + names.join(u", "_s) + u")"_s);
    r.AddType(u"TPlaylistItemTypes"_s, u"set of TPlaylistItemType"_s);
    // What a database can do beyond the library operations, bit for bit the program's.
    r.AddType(u"TDatabaseCapability"_s, u"(dcUpdateItem, dcReverseLookup)"_s);
    // The element type must come first; the set declaration looks it up by name.
    r.AddType(u"TDatabaseCapabilities"_s, u"set of TDatabaseCapability"_s);
    // A byte: kinds of database add their own node types from 128 on.
    r.AddType(u"TDatabaseTreeNodeType"_s, u"Byte"_s);
}

// Each interface comes after the types its headings name: IConfigObject before IDatabase, which
// derives from it, IPlaylistItem before IPlaylist, IPlaylist before IPlaybackControl. An addition
// has to keep to that, or declare a name ahead where two refer to each other.
void DeclareSendalonInterfaces(TRegistry& r)
{
    // Scripts get string lists from library functions such as FindFiles and preg_match, and pass
    // them back as the custom headers of HTTPGetEx.
    TInterfaceInfo* strings = BindProgramInterface<IStrings>(r, u"IStrings"_s, kIID_IStrings, u"IUnknown"_s);
    strings->complete = true;
    BindMethod<IStrings>(r, strings, u"Function GetCount : integer"_s, &IStrings::GetCount);
    // Access goes through method calls, as no property is declared: a script writes
    // List.GetItem(0), not List[0].
    BindMethod<IStrings>(r, strings, u"Function GetItem( iIndex : integer) : string"_s, &IStrings::GetItem);
    BindMethod<IStrings>(r, strings, u"Procedure SetItem( iIndex : integer; const iValue : string)"_s, &IStrings::SetItem);
    BindMethod<IStrings>(r, strings, u"Procedure Delete( iIndex : integer)"_s, &IStrings::Delete);
    BindMethod<IStrings>(r, strings, u"Procedure Clear"_s, &IStrings::Clear);
    BindMethod<IStrings>(r, strings, u"Procedure Insert( iIndex : integer; const iValue : string)"_s, &IStrings::Insert);
    BindMethod<IStrings>(r, strings, u"Function GetValue( const iKey : string) : string"_s, &IStrings::GetValue);
    BindMethod<IStrings>(r, strings, u"Procedure SetValue( const iKey : string; const iValue : string)"_s, &IStrings::SetValue);
    BindMethod<IStrings>(r, strings, u"Function IndexOf( const iValue : string) : integer"_s, &IStrings::IndexOf);
    BindMethod<IStrings>(r, strings, u"Function GetText : string"_s, &IStrings::GetText);
    BindMethod<IStrings>(r, strings, u"Procedure SetText( const iValue : string)"_s, &IStrings::SetText);

    // Configuration objects, as far as switching one on and off and naming it.
    TInterfaceInfo* config = BindProgramInterface<IConfigObject>(r, u"IConfigObject"_s, IID_IConfigObject, u"IUnknown"_s);
    config->complete = true;
    BindMethod<IConfigObject>(r, config, u"Function GetEnabled : boolean"_s, &IConfigObject::GetEnabled);
    BindMethod<IConfigObject>(r, config, u"Procedure SetEnabled( iValue : boolean)"_s, &IConfigObject::SetEnabled);
    BindMethod<IConfigObject>(r, config, u"Function GetActive : boolean"_s, &IConfigObject::GetActive);
    BindMethod<IConfigObject>(r, config, u"Procedure SetActive( iValue : boolean)"_s, &IConfigObject::SetActive);
    BindMethod<IConfigObject>(r, config, u"Function GetCaption : string"_s, &IConfigObject::GetCaption);

    TInterfaceInfo* item = BindProgramInterface<IPlaylistItem>(r, u"IPlaylistItem"_s, IID_IPlaylistItem, u"IUnknown"_s);
    item->complete = true;
    BindMethod<IPlaylistItem>(r, item, u"Function GetTitle : string"_s, &IPlaylistItem::GetTitle);
    BindMethod<IPlaylistItem>(r, item, u"Procedure SetTitle( const iValue : string)"_s, &IPlaylistItem::SetTitle);
    // The database is given as text, not as an IDatabase; IDatabase.GetUniqueID is the matching
    // text on the database's side.
    BindMethod<IPlaylistItem>(r, item, u"Function GetDatabase : string"_s, &IPlaylistItem::GetDatabase);
    BindMethod<IPlaylistItem>(r, item, u"Procedure SetDatabase( const iValue : string)"_s, &IPlaylistItem::SetDatabase);
    BindMethod<IPlaylistItem>(r, item, u"Function GetDatabaseID : string"_s, &IPlaylistItem::GetDatabaseID);
    BindMethod<IPlaylistItem>(r, item, u"Procedure SetDatabaseID( const iValue : string)"_s, &IPlaylistItem::SetDatabaseID);
    // Adds no methods of its own; what scripts do with it comes from IPlaylistItem. The separate
    // type is needed for the result of IFactory.CreateDummyPlaylistItem.
    BindProgramInterface<IDummyPlaylistItem>(r, u"IDummyPlaylistItem"_s, kIID_IDummyPlaylistItem, u"IPlaylistItem"_s)->complete = true;
    // The callback type of the library's TraversePlaylist, declared here because it needs
    // IPlaylistItem.
    r.AddType(u"TTraversePlaylistCallback"_s, u"procedure(iItem: IPlaylistItem)"_s);
    TInterfaceInfo* playlist = BindProgramInterface<IPlaylist>(r, u"IPlaylist"_s, IID_IPlaylist, u"IUnknown"_s);
    playlist->complete = true;
    BindMethod<IPlaylist>(r, playlist, u"Function GetCount : integer"_s, &IPlaylist::GetCount);
    BindMethod<IPlaylist>(r, playlist, u"Function GetItem( iIndex : integer) : IPlaylistItem"_s, &IPlaylist::GetItem);
    BindMethod<IPlaylist>(r, playlist, u"Function GetTitle : string"_s, &IPlaylist::GetTitle);
    // The cast names the one Add that takes an IInterface*, so the argument goes through
    // TArg<IInterface*>: an object implemented by the script raises EIntfCastError. The heading
    // narrows what scripts may pass to IPlaylistItem, which the C++ signature does not.
    BindMethod<IPlaylist>(r, playlist, u"Function Add( iItem : IPlaylistItem) : integer"_s,
                          static_cast<int (IBaseList::*)(IInterface*)>(&IBaseList::Add));
    // A playback control is also a playlist to scripts, so GetCount, GetItem and Add work on it,
    // and it can be passed to TraversePlaylist.
    TInterfaceInfo* control = BindProgramInterface<IPlaybackControl>(r, u"IPlaybackControl"_s, kIID_IPlaybackControl, u"IPlaylist"_s);
    control->complete = true;
    BindMethod<IPlaybackControl>(r, control, u"Function GetIndex : integer"_s, &IPlaybackControl::GetIndex);
    BindMethod<IPlaybackControl>(r, control, u"Function GetPlayerCount : integer"_s, &IPlaybackControl::GetPlayerCount);
    BindMethod<IPlaybackControl>(r, control, u"Function IsPlaying : boolean"_s, &IPlaybackControl::IsPlaying);

    TInterfaceInfo* cartwall = BindProgramInterface<ICartwallControl>(r, u"ICartwallControl"_s, IID_ICartwallControl, u"IUnknown"_s);
    cartwall->complete = true;
    BindMethod<ICartwallControl>(r, cartwall, u"Function GetPlayerCount : integer"_s, &ICartwallControl::GetPlayerCount);
    // The carts and pages the cartwall's event procedures receive.
    TInterfaceInfo* cart = BindProgramInterface<IAudioCartwallItem>(r, u"IAudioCartwallItem"_s, IID_IAudioCartwallItem, u"IUnknown"_s);
    cart->complete = true;
    BindMethod<IAudioCartwallItem>(r, cart, u"Function GetIndex : integer"_s, &IAudioCartwallItem::GetIndex);
    BindMethod<IAudioCartwallItem>(r, cart, u"Function GetPlaylistItem : IPlaylistItem"_s, &IAudioCartwallItem::GetPlaylistItem);
    // Bound with no methods: an event procedure can receive a page and hand it on.
    BindProgramInterface<ICartwallPageControl>(r, u"ICartwallPageControl"_s, IID_ICartwallPageControl, u"IUnknown"_s)->complete = true;

    TInterfaceInfo* engine = BindProgramInterface<IPlayoutEngine>(r, u"IPlayoutEngine"_s, kIID_IPlayoutEngine, u"IUnknown"_s);
    engine->complete = true;
    BindMethod<IPlayoutEngine>(r, engine, u"Function GetPlaybackControlCount : integer"_s, &IPlayoutEngine::GetPlaybackControlCount);
    // The index goes to the engine as it is; nothing is checked at this level.
    BindMethod<IPlayoutEngine>(r, engine, u"Function GetPlaybackControl( iIndex : integer) : IPlaybackControl"_s,
                               &IPlayoutEngine::GetPlaybackControl);

    // A database of the instance's list as scripts reach it (Database, CurrentDatabase): its
    // name for items, a search, an item by its ID and saving an edited item.
    TInterfaceInfo* database = BindProgramInterface<IDatabase>(r, u"IDatabase"_s, IID_IDatabase, u"IConfigObject"_s);
    database->complete = true;
    BindMethod<IDatabase>(r, database, u"Function GetUniqueID : string"_s, &IDatabase::GetUniqueID);
    // The result is an ordinary IPlaylist, so a script can count it, index it or walk it with
    // TraversePlaylist.
    BindMethod<IDatabase>(r, database, u"Function SearchItems( const iTerm : string) : IPlaylist"_s, &IDatabase::SearchItems);
    BindMethod<IDatabase>(r, database, u"Function CreatePlaylistItem( const iID : string) : IPlaylistItem"_s,
                          &IDatabase::CreatePlaylistItem);
    BindMethod<IDatabase>(r, database, u"Procedure SavePlaylistItem( iItem : IPlaylistItem)"_s, &IDatabase::SavePlaylistItem);
    BindMethod<IDatabase>(r, database, u"Function LookupByID( const iID : string) : IPlaylistItem"_s, &IDatabase::LookupByID);
    // The browse tree a database fills when a node is opened: it adds the children with AddNode
    // and reads back what a node was added with.
    r.AddType(u"TDatabaseNodeData"_s,
              u"record Database : IDatabase; NodeType : TDatabaseTreeNodeType; Caption : string; "
              "Duration : TTimeValue; ExpectChildren : boolean; Data : string; Data2 : string; SubType : integer; "
              "Item : IPlaylistItem; end"_s);
    TInterfaceInfo* tree = BindProgramInterface<IDatabaseTree>(r, u"IDatabaseTree"_s, kIID_IDatabaseTree, u"IUnknown"_s);
    tree->complete = true;
    // Node numbers are cardinals, and the one returned can serve as iParent of the next call to
    // build deeper levels. The parameters are not in the record's order: here iExpectChildren
    // comes before iDuration, while TDatabaseNodeData has Duration first.
    BindMethod<IDatabaseTree>(r, tree,
                              u"Function AddNode( iParent : cardinal; iDatabase : IDatabase; iNodeType : TDatabaseTreeNodeType; "
                              "const iCaption : string; iExpectChildren : boolean; iDuration : TTimeValue; const iData : string; "
                              "const iData2 : string; iSubType : integer; iItem : IPlaylistItem) : cardinal"_s,
                              &IDatabaseTree::AddNode);
    // The result passes through TArg<TDatabaseNodeData>::Make, which is why the record type has to
    // be declared before this heading.
    BindMethod<IDatabaseTree>(r, tree, u"Function GetDataOfNode( iNode : cardinal) : TDatabaseNodeData"_s,
                              &IDatabaseTree::GetDataOfNode);
    BindMethod<IDatabaseTree>(r, tree, u"Function GetCaptionOfNode( iNode : cardinal) : string"_s,
                              &IDatabaseTree::GetCaptionOfNode);
    TInterfaceInfo* factory = BindProgramInterface<IFactory>(r, u"IFactory"_s, IID_IFactory, u"IUnknown"_s);
    factory->complete = true;
    BindMethod<IFactory>(r, factory, u"Function CreateDummyPlaylistItem : IDummyPlaylistItem"_s,
                         &IFactory::CreateDummyPlaylistItem);

    // The serial port ComPort hands out, shared with every other user of that name.
    TInterfaceInfo* port = BindProgramInterface<IComPort>(r, u"IComPort"_s, IID_IComPort, u"IUnknown"_s);
    port->complete = true;
    // The stop bits are a double so that 1.5 can be given, and the parity is a single character
    // such as 'N', reduced to one byte by TArg<char>.
    BindMethod<IComPort>(r, port, u"Procedure SetParameters( iBaudRate : integer; iByteSize : integer; iStopBits : double; iParity : char)"_s,
                         &IComPort::SetParameters);
    BindMethod<IComPort>(r, port, u"Procedure SetRxBuffer( iSize : integer)"_s, &IComPort::SetRxBuffer);
    BindMethod<IComPort>(r, port, u"Procedure SetTxBuffer( iSize : integer)"_s, &IComPort::SetTxBuffer);
    BindMethod<IComPort>(r, port, u"Procedure Open"_s, &IComPort::Open);
    BindMethod<IComPort>(r, port, u"Procedure Close"_s, &IComPort::Close);
    // AnsiString because a port carries bytes, not UTF-16 characters.
    BindMethod<IComPort>(r, port, u"Procedure SendStr( const iData : AnsiString)"_s, &IComPort::SendStr);
    BindMethod<IComPort>(r, port, u"Function GetPort : integer"_s, &IComPort::GetPort);
    BindMethod<IComPort>(r, port, u"Procedure SetDTR( iValue : boolean)"_s, &IComPort::SetDTR);

    // A sound card mixer of the script's own (Mixer): per destination line, mute and volume.
    TInterfaceInfo* mixer = BindProgramInterface<IMixer>(r, u"IMixer"_s, IID_IMixer, u"IUnknown"_s);
    mixer->complete = true;
    BindMethod<IMixer>(r, mixer, u"Function GetProductName : string"_s, &IMixer::GetProductName);
    BindMethod<IMixer>(r, mixer, u"Function GetDestinationCount : integer"_s, &IMixer::GetDestinationCount);
    BindMethod<IMixer>(r, mixer, u"Procedure Mute( iDestination : integer; iConnection : integer)"_s, &IMixer::Mute);
    BindMethod<IMixer>(r, mixer, u"Procedure Unmute( iDestination : integer; iConnection : integer)"_s, &IMixer::Unmute);
    BindMethod<IMixer>(r, mixer, u"Function IsMuted( iDestination : integer; iConnection : integer) : boolean"_s, &IMixer::IsMuted);
    // Both channels come back through out parameters, so the script needs two variables of its
    // own; SetVolume takes the same pair by value.
    BindMethod<IMixer>(r, mixer,
                       u"Procedure GetVolume( iDestination : integer; iConnection : integer; out oLeft : integer; out oRight : integer)"_s,
                       &IMixer::GetVolume);
    BindMethod<IMixer>(r, mixer,
                       u"Procedure SetVolume( iDestination : integer; iConnection : integer; iLeft : integer; iRight : integer)"_s,
                       &IMixer::SetVolume);

    // The library's Config, Instance and AlbumArtService functions name these types in their
    // headings, which would not compile without them.
    for (const QString& name : {u"IAlbumArtService"_s, u"IConfiguration"_s, u"IInstanceData"_s})
        Ahead(r, name);
}

} // namespace

void InstallProgramBindingUnits()
{
    // The order of this table is the order of registration. A new unit belongs after those whose
    // types it names: SendalonInterfaces, for example, needs TDatabaseTreeNodeType and TTimeValue
    // from SendalonTypes.
    const std::pair<const char*, TProgramUnit::TDeclare> units[] = {
        {"ExportInterfaces", &DeclareExportInterfaces},
        {"SimpleXMLInterface", &DeclareSimpleXMLInterface},
        {"SimpleSQLInterface", &DeclareSimpleSQLInterface},
        {"PersistentStorageInterface", &DeclarePersistentStorageInterface},
        {"SendalonTypes", &DeclareSendalonTypes},
        {"SendalonInterfaces", &DeclareSendalonInterfaces},
    };
    // The factory runs long after this table is gone, so it captures the name as a QString of its
    // own and the function pointer by value, not references to the loop variables.
    for (const auto& [name, declare] : units)
        TCoreScriptPlugin::RegisterCoreImport([name = QString::fromLatin1(name), declare]() {
            // A new unit object for each call of the factory, so hosts do not share one.
            return std::make_shared<TProgramUnit>(name, declare);
        });
}

void UninstallProgramBindingUnits()
{
    // Takes no names: it clears the plug-in's core imports as a whole, including any registered
    // from elsewhere.
    TCoreScriptPlugin::ClearCoreImports();
}
