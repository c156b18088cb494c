// The script host: plug-ins that add functions and event procedures, includes beside the
// script, the caller's bounds on time, depth and memory, and calls from several threads.
#include "script/host/object_binding.h"
#include "script_test_api.h"
#include "script_test_support.h"
#include "../test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/resource.h>
#include <thread>

using namespace Qt::StringLiterals;
using namespace script;
using namespace script::test;

namespace {

// The process's peak resident size so far.
long PeakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports this value in KiB. It is a high-water mark that does not fall when memory is
    // freed, so a caller has to compare a reading before the work with one after it. If the call
    // fails, the zeroed struct gives 0.
    return usage.ru_maxrss;
}

// ASSERT_TRUE needs a function that returns void, and on failure it leaves just this helper, not
// the calling test. The file is closed when f goes out of scope, so its text is on disk by the
// time the caller loads it.
void WriteFile(const QString& iPath, const QByteArray& iText)
{
    QDir().mkpath(QFileInfo(iPath).absolutePath());
    QFile f(iPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(iText);
}

// A plug-in of a module: a function the script calls and an event procedure the program
// calls; the log shows the order of its hooks.
class TStationPlugin : public TInterfacedObject, public IScriptPlugin {
public:
    // The log is borrowed, not owned. Finalize still writes to it, so a test has to declare the
    // list before the host that holds this plug-in.
    TStationPlugin(QString iName, QStringList* iLog) : fName(std::move(iName)), fLog(iLog) {}
    void OnCreate(IScript&) override { *fLog << fName + u".OnCreate"_s; }
    void OnCompile(IScript& iScript) override
    {
        *fLog << fName + u".OnCompile"_s;
        // The lambda captures this, so the plug-in has to stay alive for as long as the script can
        // call the function. It is registered again at each compile.
        iScript.AddFunction(u"function StationName: string;"_s, [this]() { return fName; });
        iScript.AddFunction(u"procedure Announce(const iText: string);"_s, [this](const QString& t) { fAnnounced << t; });
    }
    void Finalize() override { *fLog << fName + u".Finalize"_s; }
    QStringList fAnnounced;
private:
    QString fName;
    QStringList* fLog;
};

// A notification plug-in: the player-start message becomes a call of OnTrackStart.
class TTrackEvents : public TBaseNotificationScriptPlugin {
public:
    // Looked up after each compile, because a method from an earlier compile is refused when
    // called. The upper-case name finds the script's OnTrackStart, since script names ignore case.
    // If the script has no such procedure, fOnTrack stays unassigned and ProcessMessage skips the
    // call.
    void AfterCompile(IScript& iScript) override { fOnTrack = iScript.GetProcMethod(u"ONTRACKSTART"_s); }
    // These are names the plug-in is interested in, not names the script must have; the host
    // caches the ones it finds.
    void GetCachedMethodNames(QStringList& oNames) override { oNames << u"OnTrackStart"_s << u"OnTrackStop"_s; }
    std::vector<TMessageType> GetSubscribedMessages() override { return {MSG_PLAYERCONTROL_START, MSG_PLAYERCONTROL_STOP}; }
    void ProcessMessage(const TMessageRec& iMessage) override
    {
        // The stop message is subscribed to but has no effect here, so it must leave no entry in
        // fAccepted.
        if (iMessage.MessageType != MSG_PLAYERCONTROL_START || !fOnTrack)
            return;
        // The order follows the script's heading: title, length, accepted. The third value starts
        // as false, so a true can come only from the script.
        std::vector<Value> args{ValueFromVariant(iMessage.Data.value(0)), ValueFromVariant(iMessage.Data.value(1)), Value::Bool(false)};
        fOnTrack.Call(args);
        // Call writes the var parameter back into the vector. That is why the arguments are a
        // named vector and are read after the call.
        fAccepted << (args[2].i != 0);
    }
    TScriptMethod fOnTrack;
    QList<bool> fAccepted;
};

TEST(ScriptHost, PluginFunctionAndEventProcedureAreCalledBothWays)
{
    QStringList log;
    QString output;
    Ref<TStationPlugin> station;
    TScriptHostOptions options = OutputHost(&output);
    // The factory also stores the plug-in in station, so the test can read fAnnounced later. The
    // host gets a second reference to the same object.
    options.plugins.push_back([&]() { station = Ref<TStationPlugin>(new TStationPlugin(u"Radio One"_s, &log)); return Ref<IScriptPlugin>(station); });
    {
        TSendalonScript host(options);
        Ref<TTrackEvents> events(new TTrackEvents);
        // Added before Compile, because AfterCompile is what fills fOnTrack.
        host.AddNotificationPlugin(Ref<INotificationScriptPlugin>(events));
        host.SetScript(u"var Count: Integer;\n"
                       "procedure OnTrackStart(const iTitle: string; iLength: Double; var oAccepted: Boolean);\n"
                       "begin Inc(Count); Announce(StationName + ' plays ' + iTitle); oAccepted := iLength < 300; end;\n"
                       "begin Count := 100; WriteLn('loaded on ' + StationName); end."_s, u"events.qvs"_s);
        host.Compile();
        host.Execute();
        EXPECT_EQ(output, u"loaded on Radio One\n"_s);
        // OnTrackStop was offered as well, but this script does not declare it. The cached name is
        // in upper case.
        EXPECT_EQ(host.CachedMethodNames(), QStringList{u"ONTRACKSTART"_s});

        ASSERT_TRUE(events->fOnTrack.Assigned());
        EXPECT_EQ(host.Subscriptions(), (std::vector<TMessageType>{MSG_PLAYERCONTROL_START, MSG_PLAYERCONTROL_STOP}));
        // A length of 200 is below 300, so the script accepts; the 400.5 sent further down is
        // refused. The whole number is converted for the Double parameter.
        host.ProcessMessage(TMessageRec(1, MSG_PLAYERCONTROL_START, TVariantArray{u"Song A"_s, 200}));
        host.ProcessMessage(TMessageRec(1, MSG_PLAYERCONTROL_STOP, TVariantArray{u"ignored"_s}));
        host.ProcessMessage(TMessageRec(1, MSG_PLAYERCONTROL_START, TVariantArray{u"Long Song"_s, 400.5}));
        EXPECT_EQ(events->fAccepted, (QList<bool>{true, false})) << "the var parameter comes back";
        EXPECT_EQ(station->fAnnounced, (QStringList{u"Radio One plays Song A"_s, u"Radio One plays Long Song"_s}));
        EXPECT_FALSE(host.GetProcMethod(u"OnTrackStop"_s).Assigned());

        // The script's globals stay between calls, as they do for a background script.
        host.SetScript(u"var Count: Integer;\nfunction Next: Integer; begin Inc(Count); Result := Count; end;\nbegin Count := 10; end."_s);
        host.Compile();
        host.Execute();
        TScriptMethod next = host.GetProcMethod(u"next"_s);
        // The main block left Count at 10, so the first call returns 11 and the second 12.
        EXPECT_EQ(next.Call().i, 11);
        EXPECT_EQ(next.Call().i, 12);
        // A reference from an earlier compile is refused instead of reaching another routine.
        host.Compile();
        EXPECT_THROW(next.Call(), EScriptError);
        // This compile was not followed by Execute, so the main block has not set Count to 10. The
        // global starts at 0 and the first call returns 1.
        EXPECT_EQ(host.GetProcMethod(u"next"_s).Call().i, 1);
    }
    // One OnCreate and one Finalize stand around three OnCompile entries, one for each Compile
    // above. The check comes after the inner block because the host's destructor writes the last
    // entry.
    EXPECT_EQ(log, (QStringList{u"Radio One.OnCreate"_s, u"Radio One.OnCompile"_s, u"Radio One.OnCompile"_s, u"Radio One.OnCompile"_s,
                                u"Radio One.Finalize"_s}));
}

// The program's own interfaces reach scripts through the same binding API.
class IStationInfo : public virtual IInterface {
public:
    virtual QString GetName() = 0;
    virtual void SetName(const QString& iValue) = 0;
};
// IStationInfo is a virtual base, so C++ does not allow a static_cast from it down to IStudio.
// Getting from one to the other takes a dynamic_cast or a query by interface ID.
class IStudio : public virtual IStationInfo {
public:
    virtual int GetNumber() = 0;
};
inline const QUuid kStationInfoIID = QUuid::fromString(u"{11111111-2222-4333-8444-555555555555}"_s);
inline const QUuid kStudioIID = QUuid::fromString(u"{66666666-7777-4888-9999-AAAAAAAAAAAA}"_s);

class TStudio : public TInterfacedObject, public IStudio {
public:
    QString GetName() override { return fName; }
    void SetName(const QString& iValue) override { fName = iValue; }
    int GetNumber() override { return 2; }
    QString fName = u"Studio"_s;
};

class TStationImport : public IScriptImport {
public:
    explicit TStationImport(Ref<IStudio> iStudio) : fStudio(std::move(iStudio)) {}
    QString UnitName() const override { return u"Station"_s; }
    void CompileImport(TRegistry& r) override
    {
        // Registers the class under the name of the C++ exception thrown by RaiseProgramMessage,
        // so that the script's "on E: EMessage" can name and catch it.
        r.AddClass(u"EMessage"_s);
        // Bound before IStudio, which names it as its parent. GetName and SetName are therefore
        // bound once, and the script still calls GetName on an IStudio.
        TInterfaceInfo* info = BindProgramInterface<IStationInfo>(r, u"IStationInfo"_s, kStationInfoIID, u"IUNKNOWN"_s);
        BindMethod<IStationInfo>(r, info, u"Function GetName : string"_s, &IStationInfo::GetName);
        BindMethod<IStationInfo>(r, info, u"Procedure SetName( const iValue : string)"_s, &IStationInfo::SetName);
        TInterfaceInfo* studio = BindProgramInterface<IStudio>(r, u"IStudio"_s, kStudioIID, u"IStationInfo"_s);
        BindMethod<IStudio>(r, studio, u"Function GetNumber : Integer"_s, &IStudio::GetNumber);
        // The stored IStudio is handed out as its base interface, so the script has to use "as
        // IStudio" to reach GetNumber. The lambda reads fStudio through this and needs the import
        // to stay alive.
        Bind(r, u"function CurrentStation: IStationInfo;"_s, [this]() { return Ref<IStationInfo>(fStudio); });
        // The test passes an IStudio as the first argument and an IStationInfo as the second. Both
        // have to arrive as references to the same object for the comparison to hold.
        Bind(r, u"function SameStation(a, b: IStationInfo): Boolean;"_s, [](Ref<IStationInfo> a, Ref<IStationInfo> b) { return a == b; });
        Bind(r, u"procedure RaiseProgramMessage(const iText: string);"_s, [](const QString& t) { throw EMessage(t); });
    }
    Ref<IStudio> fStudio;
};

class TStationPluginForImport : public TInterfacedObject, public IScriptPlugin {
public:
    explicit TStationPluginForImport(Ref<IStudio> iStudio) : fStudio(std::move(iStudio)) {}
    void OnCreate(IScript& s) override { s.AddPSPlugin(std::make_shared<TStationImport>(fStudio)); }
    void OnCompile(IScript&) override {}
    void Finalize() override {}
    Ref<IStudio> fStudio;
};

TEST(ScriptHost, ProgramInterfacesAndExceptionsReachScripts)
{
    // The test keeps its own reference, so it can check after the run that SetName changed the
    // program's object and not a copy.
    Ref<IStudio> studio(new TStudio);
    QString output;
    TScriptHostOptions options = OutputHost(&output);
    options.plugins.push_back([&]() { return Ref<IScriptPlugin>(new TStationPluginForImport(studio)); });
    TSendalonScript host(options);
    // The script renames the station through IStationInfo and reads the name back through IStudio,
    // which gives "Live 2" only if both variables refer to one object.
    host.SetScript(u"uses Station;\nvar s: IStationInfo; st: IStudio;\n"
                   "begin s := CurrentStation; s.SetName('Live'); st := s as IStudio; WriteLn(st.GetName + ' ' + IntToStr(st.GetNumber));\n"
                   "if s = CurrentStation then WriteLn('same object'); if SameStation(st, s) then WriteLn('same for the program');\n"
                   "try RaiseProgramMessage('from C++'); except on E: EMessage do WriteLn(E.ClassName + ': ' + E.Message); end; end."_s);
    // An uncaught error would end the test without the script's message, so it is caught here and
    // its text becomes the failure message.
    try {
        host.Compile();
        host.Execute();
    } catch (const EScriptError& e) {
        FAIL() << e.Text.toStdString();
    }
    EXPECT_EQ(output, u"Live 2\nsame object\nsame for the program\nEMessage: from C++\n"_s);
    EXPECT_EQ(studio->GetName(), u"Live"_s);
}

TEST(ScriptHost, MessageDataConvertsBothWays)
{
    // Each value goes into the engine's form and back. An int returns as a 64-bit integer, so the
    // expected value is qlonglong(42); another plain int added to this list would be compared with
    // 42 as well and fail.
    const QVariant values[] = {QVariant(), QVariant(true), QVariant(42), QVariant(qlonglong(1) << 40), QVariant(2.5),
                               QVariant(u"text"_s), QVariant(QByteArray("bytes")), QVariant(QVariantList{1, u"a"_s})};
    for (const QVariant& v : values)
        EXPECT_EQ(VariantFromValue(ValueFromVariant(v)), v.typeId() == QMetaType::Int ? QVariant(qlonglong(42)) : v) << v.typeName();
}

TEST(ScriptHost, ValuesTheProgramKeepsShareNothingWithTheScript)
{
    QString output;
    TSendalonScript host(OutputHost(&output));
    host.SetScript(u"var Names: array of string; Title: string;\n"
                   "function All: array of string; begin Result := Names; end;\n"
                   "procedure Take(var s: string); begin s := Title; end;\n"
                   "begin SetLength(Names, 2); Names[0] := 'a'; Title := 'shared'; end."_s);
    host.Compile();
    host.Execute();
    // The script still holds Names at this point, so an array shared with it would have a
    // reference count of at least 2.
    Value all = host.GetProcMethod(u"All"_s).Call();
    std::vector<Value> args{MakeStr(u"x"_s)};
    // Take overwrites its var parameter with the global Title, so the text that comes back could
    // also have been shared with the script.
    host.GetProcMethod(u"Take"_s).Call(args);
    // Fatal on purpose: the cast to ArrObj below is valid only for an array value.
    ASSERT_EQ(all.t, Tag::Array);
    EXPECT_EQ(all.o->rc, 1) << "the array is the program's own";
    // The array's own count says nothing about its elements. A shallow copy would pass the check
    // before this one and still share the text 'a' with the script.
    EXPECT_EQ(static_cast<ArrObj*>(all.o)->v[0].o->rc, 1) << "and so are its texts";
    EXPECT_EQ(args[0].o->rc, 1);
    EXPECT_EQ(StrOf(args[0]), u"shared"_s);
}

TEST(ScriptHost, ArgumentsFromTheProgramAreConvertedOrRefused)
{
    QString output;
    TSendalonScript host(OutputHost(&output));
    host.SetScript(u"procedure Show(const S: string; N: Byte; var R: Integer); begin WriteLn(S + ' ' + IntToStr(N)); R := N * 2; end;\nbegin end."_s);
    host.Compile();
    TScriptMethod show = host.GetProcMethod(u"Show"_s);
    // The number 42 becomes the text '42' for S. The Byte parameter keeps the low 8 bits of 258,
    // which is 258 - 256 = 2, and R comes back as 2 * 2 = 4.
    std::vector<Value> args{Value::Int(42), Value::Int(258), Value::Int(0)};
    show.Call(args);
    EXPECT_EQ(output, u"42 2\n"_s);
    EXPECT_EQ(args[2].i, 4);

    // A value the parameter cannot take is an error, not a crash.
    std::vector<Value> bad{MakeStr(u"x"_s), MakeStr(u"not a number"_s), Value::Int(0)};
    try {
        show.Call(bad);
        FAIL() << "no error";
    } catch (const EScriptError& e) {
        // The text cannot become a Byte. The message must name the parameter and the routine, so
        // that a caller can tell which of several arguments was wrong.
        EXPECT_TRUE(e.Text.contains(u"Parameter 'N' of 'Show'"_s)) << e.Text.toStdString();
    }
    try {
        show.Call({MakeStr(u"only one"_s)});
        FAIL() << "no error";
    } catch (const EScriptError& e) {
        // The count is checked against the heading, so a short list is an error and the missing
        // arguments are not filled in.
        EXPECT_TRUE(e.Text.contains(u"takes 3 parameters, 1 given"_s)) << e.Text.toStdString();
    }
}

TEST(ScriptHost, PluginsAreCreatedFirstCoreThenInOrderAndFinalisedOnce)
{
    QStringList log;
    TScriptHostOptions options;
    options.plugins.push_back([&]() { return Ref<IScriptPlugin>(new TStationPlugin(u"A"_s, &log)); });
    options.plugins.push_back([&]() { return Ref<IScriptPlugin>(new TStationPlugin(u"B"_s, &log)); });
    {
        TSendalonScript host(options);
        // The core plug-in comes first, followed by A and B. The check is fatal because the next
        // line reads element 0.
        ASSERT_EQ(host.Plugins().size(), 3u);
        EXPECT_TRUE(dynamic_cast<TCoreScriptPlugin*>(host.Plugins()[0].get()));
        host.SetScript(u"begin end."_s);
        host.Compile();
        host.Compile();
    }
    // Each hook runs through the plug-ins in the order they were added, and Finalize does so too
    // instead of going backwards. Two compiles give two rounds of OnCompile but no second
    // OnCreate.
    EXPECT_EQ(log, (QStringList{u"A.OnCreate"_s, u"B.OnCreate"_s, u"A.OnCompile"_s, u"B.OnCompile"_s, u"A.OnCompile"_s,
                                u"B.OnCompile"_s, u"A.Finalize"_s, u"B.Finalize"_s}));
}

// An instance with a factory and nothing else; modules register their plug-in classes there.
class TFactoryInstance : public TInterfacedObject, public IInstanceData, public IInstanceFactory {
public:
    TFactoryInstance() : fFactory(this) {}
    IMessageDispatcher* GetMessageDispatcher() override { return nullptr; }
    ISystemLog* GetSystemLog() override { return nullptr; }
    IConfiguration* GetConfig() override { return nullptr; }
    bool HasOption(TGlobalOption) override { return false; }
    IFactory* GetFactory() override { return &fFactory; }
    TFactory fFactory;
};

// A module's plug-in, made by the factory with the instance and the host's playlist.
class TModulePlugin : public TInterfacedObject, public IScriptPlugin {
public:
    // The instance is kept as a plain pointer and has to outlive the plug-in, while the playlist
    // is held by reference. sMade counts constructions for the whole process, so a test compares
    // it with an earlier reading.
    TModulePlugin(IInstanceData* iInstance, IInterface* iPlaylist) : fInstance(iInstance), fPlaylist(iPlaylist) { ++sMade; }
    void OnCreate(IScript&) override {}
    void OnCompile(IScript& s) override
    {
        s.AddFunction(u"function HasPlaylist: Boolean;"_s, [this]() { return fPlaylist != nullptr; });
        s.AddFunction(u"function HasInstance: Boolean;"_s, [this]() { return fInstance != nullptr; });
    }
    void Finalize() override {}
    IInstanceData* fInstance;
    Ref<IInterface> fPlaylist;
    static inline int sMade = 0;
};

class TModuleEvents : public TBaseNotificationScriptPlugin {
public:
    explicit TModuleEvents(IInstanceData*) {}
    std::vector<TMessageType> GetSubscribedMessages() override { return {MSG_SCRIPT_TIMER}; }
};

// A class the factory lists for IScriptPlugin that cannot make script plug-ins.
class TNotAPluginClass : public TNamedFactoryClass {
public:
    // Derives from the named factory class alone and does not implement IScriptPluginClass, which
    // is what the host asks of a class registered under IID_IScriptPlugin.
    TNotAPluginClass() : TNamedFactoryClass(u"Broken"_s, u"Script plugin"_s) {}
    Ref<IInterface> CreateInstance(IInstanceData*) override { return {}; }
};

TEST(ScriptHost, PluginClassesComeFromTheInstancesFactory)
{
    Ref<TFactoryInstance> instance(new TFactoryInstance);
    TScriptHostOptions bare;
    bare.instance = instance.get();
    // The temporary host is destroyed at the end of this statement, before any plug-in class is
    // registered. Its single plug-in is therefore the core one.
    EXPECT_EQ(TSendalonScript(bare).Plugins().size(), 1u) << "a station without modules has only the core plug-in";

    instance->fFactory.RegisterClass(IID_IScriptPlugin, new TScriptPluginClass<TModulePlugin>(u"ModulePlugin"_s), 0);
    instance->fFactory.RegisterClass(IID_INotificationScriptPlugin, new TNotificationPluginClass<TModuleEvents>(u"ModuleEvents"_s), 0);
    QString output;
    TScriptHostOptions options = OutputHost(&output);
    options.instance = instance.get();
    // Any object will do as the playlist, because the plug-in only tests whether the pointer is
    // null.
    options.currentPlaylist = Ref<IInterface>(new TStudio);
    options.backgroundScript = true;
    const int before = TModulePlugin::sMade;
    TSendalonScript host(options);
    // Building the host is enough to make the module's plug-in, exactly once and before any
    // compile.
    EXPECT_EQ(TModulePlugin::sMade, before + 1);
    // The three are the core plug-in, the output plug-in and the module's. The notification
    // plug-in is not in this list and shows up through Subscriptions instead.
    ASSERT_EQ(host.Plugins().size(), 3u);
    EXPECT_TRUE(dynamic_cast<TCoreScriptPlugin*>(host.Plugins()[0].get()));
    EXPECT_EQ(host.Subscriptions(), std::vector<TMessageType>{MSG_SCRIPT_TIMER});
    host.SetScript(u"begin if HasPlaylist and HasInstance then WriteLn('both'); end."_s);
    host.Compile();
    host.Execute();
    EXPECT_EQ(output, u"both\n"_s);

    // The options in bare point to the same instance, so the next host built from them meets this
    // class.
    instance->fFactory.RegisterClass(IID_IScriptPlugin, new TNotAPluginClass, 0);
    try {
        // The constructor itself throws, so the failure below is reached only when the host
        // accepted the class.
        TSendalonScript broken(bare);
        ADD_FAILURE() << "created";
    } catch (const EScriptError& e) {
        EXPECT_EQ(e.Text, u"Script plug-in class Broken does not offer IScriptPluginClass"_s);
    }
}

TEST(ScriptHost, RefusedDeclarationsAndErrorsAreJoinedWithLineFeedCarriageReturn)
{
    class TBadPlugin : public TInterfacedObject, public IScriptPlugin {
    public:
        void OnCreate(IScript&) override {}
        void OnCompile(IScript& s) override
        {
            // The heading says Integer, the C++ function takes a string: refused at once.
            added = s.AddFunction(u"function Twice(x: Integer): Integer;"_s, [](const QString& x) { return x.size(); });
        }
        void Finalize() override {}
        bool added = true;
    };
    // The test keeps a reference, so it can read added after the compile. The field starts as
    // true, so a false proves that AddFunction reported the refusal.
    Ref<TBadPlugin> bad(new TBadPlugin);
    TScriptHostOptions options;
    options.plugins.push_back([&]() { return Ref<IScriptPlugin>(bad); });
    TSendalonScript host(options);
    host.SetScript(u"begin\n  Twice(2);\nend."_s);
    try {
        host.Compile();
        FAIL() << "compiled";
    } catch (const EScriptError& e) {
        EXPECT_EQ(e.Text, u"[Warning] (1:1): Declaration refused: 'function Twice(x: Integer): Integer;': parameter 'x' of type 'Integer' does not match the bound QString\n\r"
                          "[Error] (2:3): Unknown identifier 'Twice'\n\r"_s);
    }
    EXPECT_FALSE(bad->added);
    // Adding outside a compile is refused too.
    EXPECT_FALSE(host.AddFunction(u"function One: Integer;"_s, []() { return 1; }));
}

TEST(ScriptHost, HeadingsAreCheckedAgainstTheBoundSignature)
{
    TRegistry r(SystemRegistry());
    // The binding is wrapped in a function so that it runs inside the try block further down, and
    // not while the table is being built.
    struct TCase { const char* heading; std::function<void()> bind; const char* error; };
    // Each row has one mismatch between heading and lambda: the number of parameters, by value
    // against by reference, procedure against function, the result type, a 64-bit value for an
    // int, or an unknown type name.
    const TCase cases[] = {
        {"count", [&] { Bind(r, u"function F(a, b: Integer): Integer;"_s, [](int a) { return a; }); }, "declares 2 parameters but the bound function takes 1"},
        {"by-ref", [&] { Bind(r, u"procedure F(a: Integer);"_s, [](int& a) { a = 1; }); }, "is by value in the heading but by reference"},
        {"result", [&] { Bind(r, u"procedure F;"_s, []() { return 1; }); }, "is a procedure but the bound C++ function returns a value"},
        {"result type", [&] { Bind(r, u"function F: string;"_s, []() { return 1; }); }, "result type 'string' does not match the bound int"},
        {"64-bit into int", [&] { Bind(r, u"procedure F(a: Int64);"_s, [](int) {}); }, "does not match the bound int"},
        {"unknown type", [&] { Bind(r, u"procedure F(a: TNothing);"_s, [](int) {}); }, "Unknown identifier 'TNothing'"},
    };
    for (const TCase& c : cases) {
        try {
            c.bind();
            // Not fatal, so the remaining rows are still checked after one was wrongly accepted.
            ADD_FAILURE() << c.heading << ": bound";
        } catch (const TDeclarationError& e) {
            EXPECT_TRUE(e.Message.contains(QString::fromUtf8(c.error))) << c.heading << ": " << e.Message.toStdString();
        }
    }
    // The counterpart with matching pairs: var with int&, const string with const QString&,
    // TDateTime with double, and out AnsiString with QByteArray&.
    EXPECT_NO_THROW(Bind(r, u"procedure F(var a: Integer; const s: string; d: TDateTime; out b: AnsiString);"_s,
                         [](int& a, const QString&, double, QByteArray& b) { a = 1; b = "x"; }));
}

TEST(ScriptHost, InterfaceConstantsHoldTheGuidText)
{
    QString output;
    TScriptHostOptions options = OutputHost(&output);
    options.plugins.push_back([]() { return Ref<IScriptPlugin>(new TAnimalPlugin); });
    TSendalonScript host(options);
    // The constants are named IID_ plus the interface name and are found in any letter case. The
    // dog's text must be its full ID, although IDog was first declared with an empty one.
    host.SetScript(u"begin WriteLn(IID_IAnimal); WriteLn(iid_idog); end."_s);
    host.Compile();
    host.Execute();
    EXPECT_EQ(output, u"{6F0C1D2E-3A4B-4C5D-8E9F-0A1B2C3D4E5F}\n{7A1B2C3D-4E5F-4061-9273-8495A6B7C8D9}\n"_s);
}

TEST(ScriptHost, IncludesResolveBesideTheScript)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.filePath(u"station"_s);
    // The first include says helpers.inc, yet the file written below is helpers.qvs, so the
    // extension given in the script does not decide which file is read. Backslashes count as
    // folder separators, and $rootfolder stands for the host's rootFolder.
    WriteFile(dir.filePath(u"scripts/main.qvs"_s),
              "{$I lib\\helpers.inc}\n{$INCLUDE $rootfolder\\common\\shared}\n{$I $ROOTFOLDER\\local}\nbegin WriteLn(Helper + Shared + Local); end.\n");
    // Nested includes are named from the main script's folder as well.
    WriteFile(dir.filePath(u"scripts/lib/helpers.qvs"_s), "{$I lib/more}\nfunction Helper: string; begin Result := 'helper+' + More; end;\n");
    // Seen from helpers.qvs, "lib/more" would mean scripts/lib/lib/more.qvs, which does not exist.
    // The test passes only if the name is taken from the main script's folder.
    WriteFile(dir.filePath(u"scripts/lib/more.qvs"_s), "function More: string; begin Result := 'more '; end;\n");
    WriteFile(root + u"/common/shared.qvs"_s, "function Shared: string; begin Result := 'shared '; end;\n");
    // "$ROOTFOLDER\" in other letter case is a relative name: a folder of that name beside the script.
    WriteFile(dir.filePath(u"scripts/$ROOTFOLDER/local.qvs"_s), "function Local: string; begin Result := 'local'; end;\n");
    const QString cwd = QDir::currentPath();

    QString output;
    TScriptHostOptions options = OutputHost(&output);
    options.rootFolder = root;
    TSendalonScript host(options);
    host.LoadFromFile(dir.filePath(u"scripts/main.qvs"_s));
    host.Compile();
    host.Execute();
    // The parts are "helper+" with "more " from the nested include, then "shared " from the root
    // folder and "local" from the folder beside the script.
    EXPECT_EQ(output, u"helper+more shared local\n"_s);
    EXPECT_EQ(QDir::currentPath(), cwd) << "resolving includes leaves the process's folder alone";

    // An error inside an include names the file.
    WriteFile(dir.filePath(u"scripts/broken.qvs"_s), "{$I bad}\nbegin end.\n");
    WriteFile(dir.filePath(u"scripts/bad.qvs"_s), "procedure X;\nbegin\n  Y;\nend;\n");
    host.LoadFromFile(dir.filePath(u"scripts/broken.qvs"_s));
    try {
        host.Compile();
        FAIL() << "compiled";
    } catch (const EScriptError& e) {
        EXPECT_EQ(e.Text, u"[Error] bad.qvs(3:3): Unknown identifier 'Y'\n\r"_s);
    }
}

TEST(ScriptHost, ScriptFilesAreReadByTheirEncoding)
{
    QTemporaryDir dir;
    const QString utf8 = dir.filePath(u"u.qvs"_s), bom16 = dir.filePath(u"w.qvs"_s), latin = dir.filePath(u"l.qvs"_s);
    // The literal is split before the e because e is a hexadecimal digit: written together, \x9Fe
    // would be read as one escape. The bytes C3 BC and C3 9F are ü and ß in UTF-8.
    WriteFile(utf8, "begin WriteLn('Gr\xC3\xBC\xC3\x9F" "e'); end.");
    // FF FE is the byte order mark of little-endian UTF-16. The text is appended as raw 16-bit
    // units, two bytes for each, so it matches this mark on a little-endian machine.
    QByteArray utf16("\xFF\xFE");
    const QString text = u"begin WriteLn('\u00e9t\u00e9'); end."_s;
    utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    WriteFile(bom16, utf16);
    // The single byte E9 is é in Latin-1. Followed by a quote it is not valid UTF-8, and there is
    // no byte order mark, so reading it as Latin-1 is what gives the expected text.
    WriteFile(latin, "begin WriteLn('caf\xE9'); end.");
    const struct { QString file; QString out; } cases[] = {
        {utf8, u"Gr\u00FC\u00DFe\n"_s}, {bom16, u"\u00e9t\u00e9\n"_s}, {latin, u"caf\u00e9\n"_s}};
    for (const auto& c : cases) {
        QString output;
        TSendalonScript host(OutputHost(&output));
        host.LoadFromFile(c.file);
        host.Compile();
        host.Execute();
        EXPECT_EQ(output, c.out) << c.file.toStdString();
    }
    // The file exists and can be read, so the refusal comes from its extension, here in upper
    // case. The file asked for after it does not exist at all.
    WriteFile(dir.filePath(u"x.QVSX"_s), "anything");
    TSendalonScript host;
    EXPECT_THROW(host.LoadFromFile(dir.filePath(u"x.QVSX"_s)), EScriptError);
    EXPECT_THROW(host.LoadFromFile(dir.filePath(u"missing.qvs"_s)), EScriptError);
}

// A clock that moves one second each time it is read: a bounded run ends without waiting.
struct TSteppingClock {
    // The time is held through a shared pointer because the clock is copied along with the
    // options; all copies then advance one time. It also lets the const call operator change it.
    std::shared_ptr<std::chrono::steady_clock::time_point> now = std::make_shared<std::chrono::steady_clock::time_point>();
    std::chrono::steady_clock::time_point operator()() const { return *now += std::chrono::seconds(1); }
};

TEST(ScriptHost, EndlessLoopIsStoppedByTheCallersBound)
{
    QString output;
    TScriptHostOptions options = OutputHost(&output);
    // With one second gained at each reading, these 5000 ms are used up after a handful of
    // readings, however fast the machine is.
    options.limits.timeout = std::chrono::milliseconds(5000);
    options.limits.clock = TSteppingClock{};
    TSendalonScript host(options);
    // Catching everything does not keep the script alive past its bound.
    host.SetScript(u"var i: Integer;\nbegin\n  WriteLn('start');\n  while True do\n    try i := i + 1; except WriteLn('caught'); end;\nend."_s);
    host.Compile();
    try {
        host.Execute();
        FAIL() << "ran to its end";
    } catch (const EScriptError& e) {
        EXPECT_EQ(e.ClassName, u"EScriptStopped"_s);
        EXPECT_TRUE(e.Text.startsWith(u"Runtime error: (5,"_s) || e.Text.startsWith(u"Runtime error: (4,"_s)) << e.Text.toStdString();
        EXPECT_TRUE(e.Text.endsWith(u"Script stopped: it ran longer than 5000 ms"_s)) << e.Text.toStdString();
    }
    // No "caught" was written, so the script's bare except did not get to handle the stop.
    EXPECT_EQ(output, u"start\n"_s);

    // A recursive endless script is stopped the same way, and the host stays usable.
    host.SetScript(u"procedure R; begin R; end;\nbegin R; end."_s);
    // Depth and stack are raised to 1000000 calls and 4194304 slots, which gives the clock room to
    // end the recursion before they do. The check accepts any EScriptError.
    host.Limits().maxCallDepth = 1000000;
    host.Limits().stackSlots = 1 << 22;
    host.Compile();
    EXPECT_THROW(host.Execute(), EScriptError);
    host.SetScript(u"begin WriteLn('again'); end."_s);
    host.Compile();
    host.Execute();
    // The output still holds "start" from the first script, so only its end is compared.
    EXPECT_TRUE(output.endsWith(u"again\n"_s));
}

TEST(ScriptHost, DepthAndMemoryAreBounded)
{
    // Where the position is predictable the error text includes it; the other rows give just the
    // end. The memory figure 67108864 is the 64 * 1024 * 1024 set in the loop. The last script
    // would need 100000 texts of more than 1000 characters, over 100 million in all.
    const struct { const char* name; const char* source; const char* error; } cases[] = {
        {"deep recursion", "function F(n: Integer): Integer; begin Result := F(n + 1) + 1; end;\nbegin\n  F(0);\nend.",
         "Runtime error: (1,50) Stack overflow: calls nested deeper than the script may go"},
        {"recursion through the program", "procedure CB(iName: string; iLegs: Integer); begin ForEachAnimal(@CB); end;\nbegin\n  ForEachAnimal(@CB);\nend.",
         "Stack overflow: calls nested deeper than the script may go"},
        {"huge array", "var a: array of Integer;\nbegin\n  SetLength(a, 1000000000);\nend.",
         "Runtime error: (3,3) Out of memory: the script uses more than 67108864 bytes"},
        {"growing string", "var s: string;\nbegin s := 'x';\n  while True do s := s + s;\nend.",
         "Runtime error: (3,24) Out of memory: the script uses more than 67108864 bytes"},
        {"many strings", "var a: array of string; i: Integer;\nbegin SetLength(a, 100000);\n  for i := 0 to 99999 do a[i] := StringOfChar('x', 1000) + IntToStr(i);\nend.",
         "Out of memory: the script uses more than 67108864 bytes"},
    };
    for (const auto& c : cases) {
        TScriptHostOptions options;
        // In the row that recurses through the program each level also passes through
        // ForEachAnimal in C++, so this count limits how deeply native calls nest as well.
        options.limits.maxCallDepth = 500;
        options.limits.maxMemory = 64 * 1024 * 1024;
        options.plugins.push_back([]() { return Ref<IScriptPlugin>(new TAnimalPlugin); });
        const TRunResult r = RunScript(QString::fromUtf8(c.source), &options);
        EXPECT_TRUE(r.error.startsWith(u"Runtime error: ("_s)) << c.name << ": " << r.error.toStdString();
        EXPECT_TRUE(r.error.endsWith(QString::fromUtf8(c.error))) << c.name << ": " << r.error.toStdString();
    }
}

// Padding and digit counts are made before the text reaches the script's memory account:
// a huge width must meet the bound first, not gigabytes of spaces (the process's peak
// resident size shows whether they were made). The script cannot catch the bound.
TEST(ScriptHost, HugeWidthsMeetTheMemoryBoundBeforeAllocating)
{
    // The widths reach the engine in different ways: in the format text, through * from the
    // arguments, as a precision, or as a plain argument. 99999999999 is above 2147483647, the
    // largest 32-bit int, and must still end at the memory bound and not wrap round.
    const struct { const char* name; const char* call; } cases[] = {
        {"Format width", "Format('%2000000000d', [1])"},
        {"Format width from the arguments", "Format('%*d', [2000000000, 1])"},
        {"Format precision of a number", "Format('%.2000000000f', [1.5])"},
        {"Format precision of an integer", "Format('%.2000000000d', [7])"},
        {"Format width beyond an int", "Format('%99999999999s', ['x'])"},
        {"IntToHex digits", "IntToHex(255, 2000000000)"},
        {"StringOfChar count", "StringOfChar('x', 2000000000)"},
    };
    const long peakBefore = PeakResidentKiB();
    for (const auto& c : cases) {
        TScriptHostOptions options;
        options.limits.maxMemory = 1024 * 1024;
        const TRunResult r = RunScript(u"var s: string;\nbegin\n  try\n    s := %1;\n  except\n    WriteLn('caught');\n  end;\n"
                                       u"  WriteLn('after ' + IntToStr(Length(s)));\nend."_s.arg(QString::fromUtf8(c.call)), &options);
        EXPECT_TRUE(r.error.startsWith(u"Runtime error: (4,"_s)) << c.name << ": " << r.error.toStdString();
        EXPECT_TRUE(r.error.endsWith(u"Out of memory: the script uses more than 1048576 bytes"_s)) << c.name << ": " << r.error.toStdString();
        EXPECT_EQ(r.output, QString()) << c.name << ": the bound is no exception the script can catch";
    }
    // The limit is 256 MiB in KiB. Building one text of 2000000000 characters would go far beyond
    // that, while normal growth over these runs stays below.
    EXPECT_LT(PeakResidentKiB() - peakBefore, 256 * 1024) << "the huge texts were made before the bound was checked";

    // Widths that fit the bound still pad as before.
    TScriptHostOptions options;
    options.limits.maxMemory = 1024 * 1024;
    const TRunResult fits = RunScript(u"begin WriteLn(Format('[%6d|%-4s|%.3d|%*d]', [42, 'ab', 7, 3, 5]) + IntToHex(255, 6)); end."_s, &options);
    EXPECT_EQ(fits.error, QString());
    // %6d pads 42 on the left to six places, %-4s pads 'ab' on the right to four, %.3d writes 7 as
    // 007, and %*d takes the width 3 from the arguments and then prints 5. IntToHex fills FF up to
    // 0000FF.
    EXPECT_EQ(fits.output, u"[    42|ab  |007|  5]0000FF\n"_s);
}

TEST(ScriptHost, CancelFromAnotherThreadStopsTheRun)
{
    QString output;
    TSendalonScript host(OutputHost(&output));
    host.SetScript(u"procedure Started; begin end;\nbegin while True do ; end."_s);
    host.Compile();
    // The flag is written by this thread and read by the stopper, so it has to be atomic.
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        while (!done.load())
            host.Cancel();   // the run clears a stale request when it starts, so keep asking
    });
    try {
        host.Execute();
        // Not fatal on purpose: FAIL would leave the test here, and destroying a thread that has
        // not been joined terminates the process.
        ADD_FAILURE() << "ran to its end";
    } catch (const EScriptError& e) {
        EXPECT_TRUE(e.Text.endsWith(u"Script stopped by its caller"_s)) << e.Text.toStdString();
    }
    // Set before the join, since the stopper loops until it sees the flag. The join has to come
    // before host and done go out of scope, because the thread uses both.
    done = true;
    stopper.join();
}

TEST(ScriptHost, CallsFromSeveralThreadsRunOneAtATime)
{
    QString output;
    TSendalonScript host(OutputHost(&output));
    // Tick reads Count at the start and writes it back after a loop. If two calls overlapped, both
    // would start from the same value and one step would be lost.
    host.SetScript(u"var Count: Integer; Log: string;\n"
                   "procedure Tick(const Who: string); var i, before: Integer; begin before := Count; for i := 1 to 50 do Log := Log + ''; Count := before + 1; end;\n"
                   "function Total: Integer; begin Result := Count; end;\nbegin end."_s);
    host.Compile();
    host.Execute();
    TScriptMethod tick = host.GetProcMethod(u"Tick"_s);
    std::vector<std::thread> threads;
    // Each thread takes its own copy of t, since the loop goes on changing the original, while the
    // method is shared by reference.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                tick.Call({MakeStr(QString::number(t))});
        });
    for (auto& t : threads)
        t.join();
    // Four threads with 200 calls each make 800; a smaller total would mean that calls had
    // overlapped.
    EXPECT_EQ(host.GetProcMethod(u"Total"_s).Call().i, 800);
}

TEST(ScriptHost, AlreadyRunningIsRefused)
{
    // A host routine that runs the host's own script again while it is running.
    TSendalonScript* self = nullptr;
    QString seen;
    class TReentry : public TInterfacedObject, public IScriptPlugin {
    public:
        TReentry(TSendalonScript** h, QString* s) : host(h), seen(s) {}
        void OnCreate(IScript&) override {}
        void OnCompile(IScript& s) override
        {
            // The plug-in holds the address of the test's pointer, because the host does not exist
            // yet when the options are written. The pointer is read when the script calls
            // RunAgain. Catching the error here keeps it from reaching the running script.
            s.AddFunction(u"procedure RunAgain;"_s, [this]() {
                try {
                    (*host)->Execute();
                } catch (const EScriptError& e) {
                    *seen = e.Text;
                }
            });
        }
        void Finalize() override {}
        TSendalonScript** host;
        QString* seen;
    };
    TScriptHostOptions options;
    options.plugins.push_back([&]() { return Ref<IScriptPlugin>(new TReentry(&self, &seen)); });
    TSendalonScript host(options);
    // Has to be set before Execute, since RunAgain follows this pointer.
    self = &host;
    host.SetScript(u"begin RunAgain; end."_s);
    host.Compile();
    // The outer run must finish without an error: the refused inner call does not disturb the
    // script that is already running.
    host.Execute();
    // The position is (0,0) because the second run was refused before it reached any line of the
    // script.
    EXPECT_EQ(seen, u"Runtime error: (0,0) Script engine already running"_s);
}

} // namespace
