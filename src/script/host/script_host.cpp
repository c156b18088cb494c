/*
 * Turns script text into a running engine and lets the program call into it. The constructor
 * gathers plug-ins and their binding units; Compile has them declare everything anew, builds the
 * program and installs a fresh engine, which Execute and the methods from GetProcMethod then use.
 * Text must be set before Compile, and Compile must succeed before anything can run. Runs, calls
 * and message rounds hold the recursive fLock, so a host routine may call back into the script on
 * its own thread. The engine pointer has a second lock, which lets Cancel reach a run in progress.
 */
#include "script/host/script_host.h"
#include "script/engine/compiler.h"
#include "script/host/standard_units.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace script {

namespace {
std::mutex gCoreImportsLock;
std::vector<std::function<std::shared_ptr<IScriptImport>()>>& CoreImports()
{
    static std::vector<std::function<std::shared_ptr<IScriptImport>()>> imports;
    return imports;
}
} // namespace

void TCoreScriptPlugin::RegisterCoreImport(std::function<std::shared_ptr<IScriptImport>()> iCreate)
{
    std::lock_guard lock(gCoreImportsLock);
    // The creator is stored, not a unit: each core plug-in runs it in OnCreate. A creator
    // registered later does not reach hosts that already exist.
    CoreImports().push_back(std::move(iCreate));
}

void TCoreScriptPlugin::ClearCoreImports()
{
    std::lock_guard lock(gCoreImportsLock);
    // Hosts already made keep their units, since they hold them by shared pointer.
    CoreImports().clear();
}

TCoreScriptPlugin::TCoreScriptPlugin(IInstanceData* iInstance, IInterface* iCurrentPlaylist)
    : fInstance(iInstance), fCurrentPlaylist(iCurrentPlaylist)
{
    IFactory* factory = fInstance ? FactoryOf(fInstance) : nullptr;
    // Without a factory or a library class fLibrary stays null, and the later steps simply pass it
    // over.
    if (!factory)
        return;
    const QList<Ref<IFactoryClass>> classes = factory->GetClasses(IID_ICoreScriptLibrary);
    if (classes.isEmpty())
        return;
    // Only the first registered library class is used.
    Ref<IScriptPluginClass> libraryClass = QueryRef<IScriptPluginClass>(classes.first());
    if (!libraryClass)
        throw EScriptError(u"Core script library class %1 does not offer IScriptPluginClass"_s.arg(classes.first()->GetClassID()));
    fLibrary = libraryClass->CreateInstance(fInstance, iCurrentPlaylist);
}

void TCoreScriptPlugin::Finalize()
{
    if (fLibrary)
        fLibrary->Finalize();
}

void TCoreScriptPlugin::OnCreate(IScript& iScript)
{
    std::vector<std::function<std::shared_ptr<IScriptImport>()>> imports;
    {
        std::lock_guard lock(gCoreImportsLock);
        // The list is copied so that the creators run without the lock; one that registered
        // another import would otherwise block on this non-recursive mutex.
        imports = CoreImports();
    }
    // The engine's own units first: the program's units build on their classes and types.
    iScript.AddPSPlugin(MakeClassesImport());
    iScript.AddPSPlugin(MakeDateUtilsImport());
    for (auto& create : imports)
        iScript.AddPSPlugin(create());
    if (fLibrary)
        fLibrary->OnCreate(iScript);
}

void TCoreScriptPlugin::OnCompile(IScript& iScript)
{
    // Compile runs the binding units before any plug-in's OnCompile, so the library's headings can
    // name types those units declared.
    if (fLibrary)
        fLibrary->OnCompile(iScript);
}

// ---- methods ----

Value TScriptMethod::Call(std::vector<Value>& ioArgs) const
{
    if (!Assigned())
        throw EScriptError(u"Call of a script routine that the script does not define"_s);
    // The generation goes along because the function index means something only within the compile
    // it came from.
    return fHost->CallFunction(fFunction, fGeneration, ioArgs);
}

// ---- host ----

TSendalonScript::TSendalonScript(TScriptHostOptions iOptions) : fOptions(std::move(iOptions))
{
    // The core plug-in first, then the given ones, then one of every class the factory has.
    auto add = [this](Ref<IScriptPlugin> iPlugin) {
        if (!iPlugin)
            throw EScriptError(u"A script plug-in class created no plug-in"_s);
        // OnCreate may add binding units at once. They join fImports in plug-in order, which is
        // also the order in which Compile runs them.
        iPlugin->OnCreate(*this);
        fPlugins.push_back(std::move(iPlugin));
    };
    add(Ref<IScriptPlugin>(new TCoreScriptPlugin(fOptions.instance, fOptions.currentPlaylist.get())));
    for (auto& create : fOptions.plugins)
        add(create());
    // Notification plug-ins have no OnCreate or Finalize; the host reaches them through Compile
    // and ProcessMessage, in the order they are added here.
    for (auto& create : fOptions.notificationPlugins) {
        Ref<INotificationScriptPlugin> plugin = create();
        if (!plugin)
            throw EScriptError(u"A notification plug-in creator made no plug-in"_s);
        AddNotificationPlugin(std::move(plugin));
    }
    IFactory* factory = fOptions.instance ? FactoryOf(fOptions.instance) : nullptr;
    if (!factory)
        return;
    for (const Ref<IFactoryClass>& cls : factory->GetClasses(IID_IScriptPlugin)) {
        Ref<IScriptPluginClass> pluginClass = QueryRef<IScriptPluginClass>(cls);
        if (!pluginClass)
            throw EScriptError(u"Script plug-in class %1 does not offer IScriptPluginClass"_s.arg(cls->GetClassID()));
        add(pluginClass->CreateInstance(fOptions.instance, fOptions.currentPlaylist.get()));
    }
    if (fOptions.backgroundScript)
        for (const Ref<IFactoryClass>& cls : factory->GetClasses(IID_INotificationScriptPlugin)) {
            Ref<INotificationScriptPlugin> plugin = QueryRef<INotificationScriptPlugin>(cls->CreateInstance(fOptions.instance));
            if (!plugin)
                throw EScriptError(u"Notification plug-in class %1 does not offer INotificationScriptPlugin"_s.arg(cls->GetClassID()));
            AddNotificationPlugin(std::move(plugin));
        }
}

TSendalonScript::~TSendalonScript()
{
    std::lock_guard lock(fLock);
    while (!fPlugins.empty()) {
        try {
            // Plug-ins are finalised in creation order while the engine and the binding units
            // still exist.
            fPlugins.front()->Finalize();
        } catch (...) {
            // A plug-in that fails to finalise must not keep the others from it.
        }
        fPlugins.erase(fPlugins.begin());
    }
    {
        // fEngineLock is taken inside fLock, as in Compile. Cancel takes fEngineLock alone, so the
        // two cannot wait for each other.
        std::lock_guard engineLock(fEngineLock);
        fEngine.reset();
    }
    fImports.clear();
}

void TSendalonScript::AddPSPlugin(std::shared_ptr<IScriptImport> iImport)
{
    if (iImport)
        fImports.push_back(std::move(iImport));
}

void TSendalonScript::AddNotificationPlugin(Ref<INotificationScriptPlugin> iPlugin)
{
    std::lock_guard lock(fLock);
    // Types are kept once each: plug-ins asking for A, B and then B, C leave A, B, C. The plug-in
    // must not be null, as it is used right away.
    for (TMessageType type : iPlugin->GetSubscribedMessages())
        if (std::find(fSubscriptions.begin(), fSubscriptions.end(), type) == fSubscriptions.end())
            fSubscriptions.push_back(type);
    fNotificationPlugins.push_back(std::move(iPlugin));
}

void TSendalonScript::ProcessMessage(const TMessageRec& iMessage)
{
    // A plug-in that answers by calling a script routine takes this lock again on the same thread,
    // which is why it is recursive.
    std::lock_guard lock(fLock);
    for (auto& plugin : fNotificationPlugins)
        plugin->ProcessMessage(iMessage);
}

void TSendalonScript::NoteRefusedDeclaration(const QString& iText)
{
    fRefused << iText;
}

QString TSendalonScript::ReadScriptFile(const QString& iFileName)
{
    if (QFileInfo(iFileName).suffix().toUpper() == u"QVSX"_s)
        throw EScriptError(u"Enveloped script files (.qvsx) are not supported: %1"_s.arg(iFileName));
    QFile file(iFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EScriptError(u"Cannot open script file %1: %2"_s.arg(iFileName, file.errorString()));
    const QByteArray bytes = file.readAll();
    QString text;
    // A byte-order mark decides before the content is tried as UTF-8.
    if (auto bom = QStringConverter::encodingForData(bytes)) {
        QStringDecoder decoder(*bom);
        text = decoder(bytes);
    } else {
        QStringDecoder utf8(QStringConverter::Utf8);
        text = utf8(bytes);
        // Latin-1 gives every byte a character, so this fallback cannot fail. For example, byte E9
        // followed by a space is not valid UTF-8 and is read as é.
        if (utf8.hasError())
            text = QString::fromLatin1(bytes);
    }
    // Lines joined by CR LF, one after the last line too.
    text.replace(u"\r\n"_s, u"\n"_s);
    // "a CR LF b" splits into a and b, while "a CR LF b CR LF" gives an extra empty piece that is
    // dropped, so both end up as the same text. Only one such piece goes, so blank lines at the
    // end survive, and an empty file stays empty.
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QString joined;
    for (const QString& line : lines)
        joined += line + u"\r\n"_s;
    return joined;
}

bool TSendalonScript::ResolveInclude(const QString& iName, const QString&, QString& oFile, QString& oText) const
{
    static const QString rootPrefix = u"$rootfolder\\"_s;
    QString name = iName;
    QString candidate;
    if (name.startsWith(rootPrefix) && !fOptions.rootFolder.isEmpty()) {
        // With root folder /data, "$rootfolder\lib\a" becomes /data/lib/a. If no root folder is
        // set, the name is treated like any other.
        candidate = QDir(fOptions.rootFolder).filePath(name.mid(rootPrefix.size()).replace(u'\\', u'/'));
    } else {
        // Relative to the main script's folder, nested includes too; the process's current
        // folder is left alone, since every thread of the program shares it.
        name.replace(u'\\', u'/');
        const QDir folder = fFileName.isEmpty() ? QDir::current() : QFileInfo(fFileName).absoluteDir();
        candidate = QDir::cleanPath(folder.absoluteFilePath(name));
    }
    QStringList tries{candidate};
    const QFileInfo info(candidate);
    // "util" is tried as util, util.qvs and util.qvsx; "util.inc" as util.inc, util.qvs and
    // util.qvsx, the new suffix replacing the old.
    const QString stem = info.suffix().isEmpty() ? candidate : candidate.left(candidate.size() - info.suffix().size() - 1);
    tries << stem + u".qvs"_s << stem + u".qvsx"_s;
    for (const QString& file : tries) {
        if (!QFileInfo(file).isFile())
            continue;
        // The first name that exists as a file decides. If reading it fails, the include counts as
        // not found and the remaining names are not tried.
        try {
            oText = ReadScriptFile(file);
            oFile = file;
            return true;
        } catch (...) {
            return false;
        }
    }
    return false;
}

void TSendalonScript::LoadFromFile(const QString& iFileName)
{
    // Reading happens before the lock, so a slow disk holds up no one and a failed read leaves the
    // previous text in place.
    const QString text = ReadScriptFile(iFileName);
    std::lock_guard lock(fLock);
    fText = text;
    fFileName = iFileName;
}

void TSendalonScript::SetScript(const QString& iText, const QString& iFileName)
{
    std::lock_guard lock(fLock);
    fText = iText;
    // The name also sets the folder for relative includes; when it is empty, they start at the
    // current folder.
    fFileName = iFileName;
}

static QString FormatMessage(const QString& iKind, const SourcePos& iPos, const QString& iText, const QStringList& iFiles)
{
    // File index 0 leaves the name out: "[Error] (3:5): text", against "[Error] util.qvs(3:5):
    // text" for a higher index.
    const QString file = iPos.file > 0 ? QFileInfo(iFiles.value(iPos.file)).fileName() : QString();
    return u"[%1] %2(%3:%4): %5"_s.arg(iKind, file).arg(iPos.line).arg(iPos.col).arg(iText);
}

void TSendalonScript::Compile()
{
    std::lock_guard lock(fLock);
    // Another thread would wait at fLock, so this catches a host routine that compiles from within
    // a run, which would take away the engine beneath it.
    if (fEngine && fEngine->Running())
        throw EScriptError(u"Script engine already running"_s);
    {
        std::lock_guard engineLock(fEngineLock);
        // The old engine goes first, so after a failed compile Execute throws and GetProcMethod
        // returns an empty method.
        fEngine.reset();
    }
    fRefused.clear();
    fCachedNames.clear();
    QStringList messages;
    std::shared_ptr<TProgram> program;
    TPreprocessor pp([this](const QString& name, const QString& from, QString& file, QString& text) {
        return ResolveInclude(name, from, file, text);
    });
    try {
        const std::vector<Token> tokens = pp.Run(fText, fFileName);
        // Each compile fills a new registry, so nothing declared for an earlier one lingers. While
        // fCompiling is set, Declarations() hands it to the plug-ins.
        fCompiling = std::make_shared<TRegistry>(SystemRegistry());
        try {
            for (auto& import : fImports) {
                fCompiling->AddUnit(import->UnitName());
                import->CompileImport(*fCompiling);
            }
            for (auto& plugin : fPlugins)
                plugin->OnCompile(*this);
            for (auto& plugin : fNotificationPlugins)
                plugin->OnCompile(*this);
            // Runs after all declarations so that interfaces from plug-ins are covered too.
            // IConfigObject, for instance, gives the string constant IID_IConfigObject, in braces
            // and upper case.
            for (const TInterfaceInfo* intf : fCompiling->AllInterfaces())
                if (!intf->iid.isNull() && !intf->isClass)
                    fCompiling->AddStringConstant(u"IID_"_s + intf->name, intf->iid.toString(QUuid::WithBraces).toUpper());
        } catch (const std::exception& e) {
            // A failure while declaring has no place in the script, so it is reported at 1:1
            // through the same path as compiler errors.
            throw TCompileError(SourcePos{0, 1, 1}, QString::fromUtf8(e.what()));
        }
        // From here on Declarations() is null, so AddFunction called from AfterCompile returns
        // false.
        std::shared_ptr<const TRegistry> declarations = std::move(fCompiling);
        fCompiling.reset();
        TCompiler compiler(declarations);
        program = compiler.Compile(tokens, pp.Files());
    } catch (const TCompileError& e) {
        fCompiling.reset();
        // Refused declarations are listed before the error, since a missing routine may be what
        // caused it.
        for (const QString& refused : fRefused)
            messages << u"[Warning] (1:1): Declaration refused: %1"_s.arg(refused);
        messages << FormatMessage(u"Error"_s, e.Pos, e.Message, pp.Files());
    }
    if (!program) {
        QString text;
        for (const QString& m : messages)
            text += m + u"\n\r"_s;
        throw EScriptError(text);
    }
    auto engine = std::make_shared<TEngine>(program, fOptions.limits);
    // Counted only on success. A method looked up after the first compile carries 1; after the
    // second, fGeneration is 2 and CallFunction refuses it.
    ++fGeneration;
    {
        std::lock_guard engineLock(fEngineLock);
        fEngine = engine;
    }
    for (auto& plugin : fNotificationPlugins) {
        // The new engine and generation must be in place by now, because plug-ins look up their
        // event procedures here.
        plugin->AfterCompile(*this);
        QStringList names;
        plugin->GetCachedMethodNames(names);
        for (const QString& n : names)
            if (engine->FindProc(n) >= 0)
                fCachedNames << n.toUpper();
    }
}

QString TSendalonScript::RuntimeText(const TScriptError& e) const
{
    return u"Runtime error: (%1,%2) %3"_s.arg(e.Pos.line).arg(e.Pos.col).arg(e.Text);
}

void TSendalonScript::Execute()
{
    std::lock_guard lock(fLock);
    if (!fEngine)
        throw EScriptError(u"The script is not compiled"_s);
    // Limits are copied at the start of each run, so changes made through Limits() count from the
    // next one.
    fEngine->Limits() = fOptions.limits;
    try {
        fEngine->RunMain();
    } catch (const TScriptError& e) {
        throw EScriptError(RuntimeText(e), e.ClassName, Detach(e.Exception));
    }
}

TScriptMethod TSendalonScript::GetProcMethod(const QString& iName)
{
    std::lock_guard lock(fLock);
    if (!fEngine)
        return {};
    const int f = fEngine->FindProc(iName);
    return f >= 0 ? TScriptMethod(this, f, fGeneration) : TScriptMethod();
}

Value TSendalonScript::CallFunction(int iFunction, std::uint64_t iGeneration, std::vector<Value>& ioArgs)
{
    std::lock_guard lock(fLock);
    if (!fEngine)
        throw EScriptError(u"The script is not compiled"_s);
    if (iGeneration != fGeneration)
        throw EScriptError(u"The script was compiled again since this routine was looked up"_s);
    // A call made from within a run keeps the limits of that outer run.
    if (!fEngine->Running())
        fEngine->Limits() = fOptions.limits;
    try {
        Value result = fEngine->Call(iFunction, ioArgs);
        // Still running means this call was nested: the result goes back into the script, so it is
        // not detached.
        if (fEngine->Running())
            return result;
        // What the program keeps shares nothing with the script, so it may drop it anywhere.
        for (Value& arg : ioArgs)
            if (arg.t != Tag::RawRef && arg.t != Tag::Ref)
                arg = Detach(arg);
        return Detach(result);
    } catch (const TScriptError& e) {
        // Inside a run (a host routine calling back) the error travels on as the script's own
        // exception, so the calling script can catch it.
        if (fEngine->Running())
            throw;
        throw EScriptError(RuntimeText(e), e.ClassName, Detach(e.Exception));
    }
}

std::exception_ptr ProgramExceptionOf(const EScriptError& iError)
{
    // The pointer is cast before the tag is checked but followed only when the tag is Exc, so
    // other values give null.
    const auto* e = static_cast<const ExcObj*>(iError.ScriptException.o);
    return iError.ScriptException.t == Tag::Exc && e ? e->native : nullptr;
}

void TSendalonScript::Cancel()
{
    // A run holds fLock to its end, so waiting for that here would defeat the purpose. fEngineLock
    // also keeps the engine from being replaced during the call.
    std::lock_guard engineLock(fEngineLock);
    if (fEngine)
        fEngine->Cancel();
}

} // namespace script
