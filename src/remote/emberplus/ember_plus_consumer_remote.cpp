/*
 * Couples an Ember+ consumer engine to a TCP client: the client delivers bytes and silences, the
 * engine decodes them and calls back with bytes to send, new elements, parameter values and
 * errors. Switching on builds and publishes the engine before the client starts, and switching off
 * stops the client before the engine is dropped. Outside these two, code reaches the engine
 * through Consumer(), whose shared pointer keeps it alive for a call that overlaps a switch-off.
 * Parameter values pass through ParameterReceived to the observers and then to the rules.
 */
#include "remote/emberplus/ember_plus_consumer_remote.h"

#include "app/factory/factory.h"
#include "app/syslog/system_log.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/field_table.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Used for both writing and reading the rules; changing it would leave rules in existing
// configurations unread.
const QString kCommandSection = u"Command"_s;

QString WithoutLeadingSlash(const QString& iPath)
{
    // Strips one slash only: "/a/b" becomes "a/b", "//a" becomes "/a".
    return iPath.startsWith(u'/') ? iPath.mid(1) : iPath;
}

}  // namespace

QStringConverter::Encoding EmberPlusStringEncoding(bool iAnsi)
{
    return iAnsi ? QStringConverter::Latin1 : QStringConverter::Utf8;
}

// ---------------------------------------------------------------------------------------------
// TBaseEmberPlusConsumerRemote

void TBaseEmberPlusConsumerRemote::DeclareClass(TClassDecl& c)
{
    c.Category("Ember+").Add(PersistentFields<TBaseEmberPlusConsumerRemote>()).Add<FieldDefaultAttribute>("Port", 9000);
}

void TBaseEmberPlusConsumerRemote::DeclareFields(TFieldDecl<TBaseEmberPlusConsumerRemote>& f)
{
    f.Integer(&TBaseEmberPlusConsumerRemote::fKeepaliveInterval, "KeepaliveInterval", 0);
    f.OnOff(&TBaseEmberPlusConsumerRemote::fAnsiParameterStrings, "AnsiParameterStrings", false);
}

TBaseEmberPlusConsumerRemote::TBaseEmberPlusConsumerRemote(IInstanceData* iInstance)
    : TBaseBufferedAsyncSimpleTCPClientRemote(iInstance)
{
    // Created once here and not replaced by the code below, which lets the receive thread use the
    // pointer without the remote's lock.
    fCommands = Ref<IEmberPlusCommandList>(Create<TEmberPlusCommandList>(iInstance).get());
}

TBaseEmberPlusConsumerRemote::~TBaseEmberPlusConsumerRemote() = default;

std::shared_ptr<TEmberPlusConsumer> TBaseEmberPlusConsumerRemote::Consumer()
{
    // Covers only the copying of the pointer. Engine calls are made after it is released, so a
    // long one does not block other users of Consumer().
    std::lock_guard lock(fConsumerMutex);
    return fConsumer;
}

Ref<IConfigValues> TBaseEmberPlusConsumerRemote::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseBufferedAsyncSimpleTCPClientRemote::DoGetConfig();
    config->WriteSubSection(kCommandSection, fCommands->GetConfig().get());
    return config;
}

void TBaseEmberPlusConsumerRemote::DoSetConfig(IConfigValues* iConfig)
{
    TBaseBufferedAsyncSimpleTCPClientRemote::DoSetConfig(iConfig);
    fCommands->SetConfig(iConfig->ReadSubSection(kCommandSection).get());
}

void TBaseEmberPlusConsumerRemote::LogError(const QString& iText)
{
    if (Instance() && Instance()->GetSystemLog())
        Instance()->GetSystemLog()->Log(lcError, u"%1: %2"_s.arg(LogCaption(), iText));
}

void TBaseEmberPlusConsumerRemote::DoTurnOn()
{
    auto consumer = std::make_shared<TEmberPlusConsumer>();
    // LockTree returns the tree with its lock held, and the UnlockTree below must follow. The
    // encoding is set before any data can arrive, so all strings are decoded alike.
    consumer->LockTree().SetEncoding(EmberPlusStringEncoding(fAnsiParameterStrings));
    consumer->UnlockTree();
    consumer->DefaultEnumerateMatrix = false;
    consumer->KeepaliveInterval = fKeepaliveInterval;
    // The engine's events fire on the receive (or connect) thread with the engine locked; none
    // of them takes the remote's lock.
    consumer->OnSendBytes = [this](TEmberPlusConsumer&, const QByteArray& iData) { SendString(iData); };
    // Observers hear only of elements that are new to the tree, and the message carries no path,
    // so they have to look at the tree themselves.
    consumer->OnElementReceived = [this](TEmberPlusConsumer&, TGlowTreeElement*, uint32_t, bool iIsNew) {
        if (iIsNew)
            NotifyObservers(MSG_EMBERPLUS_TREECHANGED, TVariantArray{}, nullptr);
    };
    consumer->OnParameterReceived = [this](TEmberPlusConsumer& iSender, TGlowTreeParameter* iParameter,
                                           uint32_t iFields, bool iIsNew) {
        ParameterReceived(iSender, iParameter, iFields, iIsNew);
    };
    // Only the connection is dropped. Switching the remote off from here would wait for the
    // receive thread, which may be the one running this handler.
    consumer->OnReadTimeout = [this](TEmberPlusConsumer&) {
        LogError(TranslateText("Read timeout"));
        // The client notices the loss and connects again.
        fTCPClient->Connection().Disconnect();
    };
    consumer->OnDataReceivedException = [this](TEmberPlusConsumer&, const QString& iHandler, const QString& iError) {
        LogError(u"%1: %2"_s.arg(iHandler, iError));
    };
    {
        // Published before the base starts the client, because DoNewConnection and DoData look the
        // engine up through Consumer() and do nothing with it while it is null; a fast connection
        // would otherwise miss its tree walk.
        std::lock_guard lock(fConsumerMutex);
        fConsumer = consumer;
    }
    // Set before the client starts; otherwise early value changes would reach the observers but
    // run no rule.
    fWorking = true;
    try {
        TBaseBufferedAsyncSimpleTCPClientRemote::DoTurnOn();
    } catch (...) {
        // Undoes the steps above, so that after a failed start Consumer() is null again, as in the
        // off state, and then passes the error on.
        fWorking = false;
        std::lock_guard lock(fConsumerMutex);
        fConsumer.reset();
        throw;
    }
}

void TBaseEmberPlusConsumerRemote::DoTurnOff()
{
    // Cleared first, so values that still arrive while the client winds down no longer run
    // commands. Observers are still told of them, as ParameterReceived notifies before it tests
    // this flag.
    fWorking = false;
    // The client's threads are over once this returns; only then does the engine go.
    TBaseBufferedAsyncSimpleTCPClientRemote::DoTurnOff();
    std::lock_guard lock(fConsumerMutex);
    // Gives up only the remote's own share; a script call still holding a copy finishes on the old
    // engine.
    fConsumer.reset();
}

void TBaseEmberPlusConsumerRemote::DoNewConnection()
{
    TBaseBufferedAsyncSimpleTCPClientRemote::DoNewConnection();
    if (std::shared_ptr<TEmberPlusConsumer> consumer = Consumer()) {
        try {
            // Emptying the tree makes every parameter count as new again, so the values learned
            // after a reconnect arrive with iIsNew set and do not set off the rules.
            consumer->ClearTree();
            consumer->EnumerateRoot();
        } catch (const std::exception& e) {
            LogError(QString::fromUtf8(e.what()));
        }
    }
}

void TBaseEmberPlusConsumerRemote::DoData(const QByteArray& iData)
{
    // The engine reports its own errors (OnDataReceivedException) and never throws.
    if (std::shared_ptr<TEmberPlusConsumer> consumer = Consumer())
        consumer->DataReceived(iData);
}

void TBaseEmberPlusConsumerRemote::DoNoData()
{
    TBaseBufferedAsyncSimpleTCPClientRemote::DoNoData();
    if (std::shared_ptr<TEmberPlusConsumer> consumer = Consumer())
        consumer->NoDataReceived();
}

void TBaseEmberPlusConsumerRemote::ParameterReceived(TEmberPlusConsumer&, TGlowTreeParameter* iParameter,
                                                     uint32_t iFields, bool iIsNew)
{
    // The field mask tells what this announcement carried. One without the value bit would
    // otherwise run the rules again on the value already known.
    if (iIsNew || !(iFields & GlowFieldFlag_Value) || !iParameter)
        return;
    // Rules compare against this path as it is; the leading slash that GetParameterValue and
    // SetParameterValue tolerate is not stripped from a rule's parameter.
    const QString path = iParameter->IdentifierPath();
    const QString value = iParameter->Value().ToString();
    NotifyObservers(MSG_EMBERPLUS_PARAMETERCHANGED, TVariantArray{path, value}, nullptr);
    if (!Working())
        return;
    // Does not stop at the first hit: for value "5", a rule "equals 5" and a rule "greater or
    // equal 1" on the same path both post their texts.
    for (const Ref<IEmberPlusCommand>& command : fCommands->GetCommands()) {
        // Posted, in list order, as this remote's texts: the controller runs them later.
        const QString text = command->CommandIfMatches(path, value);
        if (!text.isEmpty())
            ExecuteCommand(text);
    }
}

QString TBaseEmberPlusConsumerRemote::GetParameterValue(const QString& iIDPath)
{
    std::shared_ptr<TEmberPlusConsumer> consumer = Consumer();
    if (!consumer)
        return QString();
    // No scope object releases this lock, so a return added before UnlockTree would leave the tree
    // locked. The text is copied out while it is held, because the element belongs to the tree.
    TGlowTree& tree = consumer->LockTree();
    QString result;
    TGlowTreeElement* element = nullptr;
    if (tree.TryFindElementByIdentifierPath(WithoutLeadingSlash(iIDPath), element) && element->AsParameter())
        result = element->AsParameter()->Value().ToString();
    consumer->UnlockTree();
    return result;
}

void TBaseEmberPlusConsumerRemote::SetParameterValue(const QString& iIDPath, const QString& iValue)
{
    // The engine exists from switch-on, before a connection is made, so passing this test does not
    // mean that the device is reachable.
    std::shared_ptr<TEmberPlusConsumer> consumer = Consumer();
    if (!consumer)
        throw Exception(TranslateText("Not connected"));
    consumer->SendParameterValueByIdentifierPath(WithoutLeadingSlash(iIDPath), TGlowTreeValue::NewString(iValue));
}

// ---------------------------------------------------------------------------------------------
// TEmberPlusConsumerRemote

void TEmberPlusConsumerRemote::DeclareClass(TClassDecl& c)
{
    c.ID("EmberPlusConsumer").Description("Ember+ Consumer");
}
