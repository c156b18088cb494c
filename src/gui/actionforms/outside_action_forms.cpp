/*
 * Builds the settings dialogs of five kinds of action, each putting a tab of its own in front of
 * the base's. The constructors make the widgets and tie text fields to the action's fields by name
 * through LinkToField, so those need no load or save code here. The download type and the mixer
 * choices are not linked: DoLoad and DoSave carry them between the widgets and the action, after
 * calling the base. In the mixer dialog the device decides the destinations and the destination
 * decides the sources, so a change refills the lists below it; fFilling keeps changes made by code
 * from starting that chain.
 */
#include "gui/actionforms/outside_action_forms.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "audio/cardmixer/sound_card_mixer.h"
#include "classes/enums/enum_conv.h"
#include "classes/xml/strings.h"
#include "gui/toolbox/gui_tools.h"
#include "tools/actions/device_actions.h"
#include "tools/actions/outside_actions.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// A tab of the action's own, in front of the shared settings.
QWidget* FrontTab(QTabWidget* iTabs, const char* iName, const char* iCaption)
{
    auto* page = new QWidget(iTabs);
    page->setObjectName(QString::fromLatin1(iName));
    iTabs->insertTab(0, page, TranslateText(iCaption));
    // insertTab in front of the current page leaves that page current and merely shifts its index,
    // so the new tab has to be chosen explicitly to be the one shown first.
    iTabs->setCurrentIndex(0);
    return page;
}

// iField is a plain string, so the compiler does not notice a wrong name; it has to name a field
// of the action the dialog edits.
QLineEdit* Edit(QWidget* iParent, const char* iName, const char* iField)
{
    auto* edit = new QLineEdit(iParent);
    edit->setObjectName(QString::fromLatin1(iName));
    LinkToField(edit, QString::fromLatin1(iField));
    return edit;
}

// A null list gives an empty result: the loop condition tests the pointer before it asks for the
// count, so callers can pass the get() of an empty Ref.
QStringList StringsOf(IStrings* iStrings)
{
    QStringList result;
    for (int i = 0; iStrings && i < iStrings->GetCount(); ++i)
        result << iStrings->GetItem(i);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Execute command

void TExecuteCommandActionConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TExecuteCommandActionConfigForm")
        .Description("Execute Command")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IExecuteCommandAction>);
}

TExecuteCommandActionConfigForm::TExecuteCommandActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                                 IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseActionConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* page = FrontTab(Tabs(), "tsAction", "Action");
    auto* layout = new QFormLayout(page);
    fCommand = new QComboBox(page);
    fCommand->setObjectName(u"cbCommand"_s);
    fCommand->setEditable(true);
    // By default Enter in an editable QComboBox adds the typed text to the list; with NoInsert it
    // stays in the edit and the list keeps offering only the known commands.
    fCommand->setInsertPolicy(QComboBox::NoInsert);
    // The command list is asked of TInstanceData; for another kind of instance, or null, the cast
    // gives null and the box starts empty but can still be typed into.
    if (auto* instance = dynamic_cast<TInstanceData*>(iInstance))
        fCommand->addItems(StringsOf(instance->GetCommandList().get()));
    // Adding entries to an empty QComboBox makes the first one current and changes the text, so
    // the list is filled before the link exists, not after it.
    LinkToField(fCommand, u"Command"_s);
    layout->addRow(TranslateText("Command:"), fCommand);
}

// ---------------------------------------------------------------------------------------------
// Serial port

void TComPortActionConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TComPortActionConfigForm")
        .Description("Send Data to Serial Port")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IComPortAction>);
}

TComPortActionConfigForm::TComPortActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                   IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseActionConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* page = FrontTab(Tabs(), "tsGeneral", "General");
    auto* layout = new QFormLayout(page);
    fPort = new QComboBox(page);
    fPort->setObjectName(u"cbPort"_s);
    // A port of another machine's list stays as stored.
    fPort->setEditable(true);
    fPort->setInsertPolicy(QComboBox::NoInsert);
    // The TInstanceData and its port manager can each be absent; either way the list stays empty
    // and a port name can still be typed.
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    if (ISerialPortManager* ports = instance ? instance->GetSerialPortManager() : nullptr)
        fPort->addItems(StringsOf(ports->GetPortList().get()));
    LinkToField(fPort, u"Port"_s);
    fData = Edit(page, "edData", "Data");
    layout->addRow(TranslateText("Port:"), fPort);
    layout->addRow(TranslateText("Data:"), fData);
}

// ---------------------------------------------------------------------------------------------
// Download

void TDownloadFileActionConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TDownloadFileActionConfigForm")
        .Description("Download File")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IDownloadFileAction>);
}

TDownloadFileActionConfigForm::TDownloadFileActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                             IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseActionConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* page = FrontTab(Tabs(), "tsGeneral", "General");
    auto* layout = new QVBoxLayout(page);

    auto* source = new QGroupBox(TranslateText("Source URL"), page);
    source->setObjectName(u"gbSourceURL"_s);
    fURL = Edit(source, "edURL", "URL");
    (new QVBoxLayout(source))->addWidget(fURL);
    layout->addWidget(source);

    auto* authentication = new QGroupBox(TranslateText("Authentication (if required)"), page);
    authentication->setObjectName(u"gbAuthentication"_s);
    auto* authenticationLayout = new QFormLayout(authentication);
    fUser = Edit(authentication, "edUser", "User");
    fPassword = Edit(authentication, "edPassword", "Password");
    // This echo mode changes only what is drawn; text() still returns the characters typed.
    fPassword->setEchoMode(QLineEdit::Password);
    authenticationLayout->addRow(TranslateText("User:"), fUser);
    authenticationLayout->addRow(TranslateText("Password:"), fPassword);
    layout->addWidget(authentication);

    auto* destination = new QGroupBox(TranslateText("Destination Filename"), page);
    destination->setObjectName(u"gbDestination"_s);
    auto* destinationLayout = new QHBoxLayout(destination);
    fLocalFilename = Edit(destination, "edLocalFilename", "LocalFilename");
    auto* browse = new QPushButton(u"..."_s, destination);
    browse->setObjectName(u"btnBrowse"_s);
    // With this as the context object the connection ends with the dialog. The file dialog starts
    // at the name in the edit at the time of the click. The pattern is added after translating, so
    // a translation cannot alter it.
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString name = QFileDialog::getSaveFileName(this, TranslateText("Destination Filename"),
                                                          fLocalFilename->text(), TranslateText("Any file") + u" (*)"_s);
        // Cancelling returns an empty name, and the name already in the edit has to survive that.
        if (!name.isEmpty())
            fLocalFilename->setText(name);
    });
    destinationLayout->addWidget(fLocalFilename);
    destinationLayout->addWidget(browse);
    layout->addWidget(destination);

    auto* type = new QGroupBox(TranslateText("Type"), page);
    type->setObjectName(u"gbType"_s);
    fType = new QComboBox(type);
    fType->setObjectName(u"cbType"_s);
    // Each entry carries its enum value as data, and DoLoad and DoSave go by that data, so the
    // order of the entries does not affect what is stored.
    for (DownloadFileAction::TDownloadType value : {DownloadFileAction::dtDirect, DownloadFileAction::dtAtom})
        fType->addItem(TEnum<DownloadFileAction::TDownloadType>::ToCaption(value), int(value));
    (new QVBoxLayout(type))->addWidget(fType);
    layout->addWidget(type);
    layout->addStretch();
}

void TDownloadFileActionConfigForm::DoLoad()
{
    TBaseActionConfigForm::DoLoad();
    // findData gives -1 for a type that has no entry; max turns that into row 0, so the box then
    // shows dtDirect and DoSave stores dtDirect.
    if (auto action = QueryRef<IDownloadFileAction>(Object()))
        fType->setCurrentIndex(std::max(0, fType->findData(int(action->GetDownloadType()))));
}

void TDownloadFileActionConfigForm::DoSave()
{
    TBaseActionConfigForm::DoSave();
    if (auto action = QueryRef<IDownloadFileAction>(Object()))
        action->SetDownloadType(DownloadFileAction::TDownloadType(fType->currentData().toInt()));
}

// ---------------------------------------------------------------------------------------------
// E-mail

void TSendEmailActionConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TSendEmailActionConfigForm")
        .Description("Send E-mail")
        .Add<SupportsObjectAttribute>(&ObjectImplements<ISendEmailAction>);
}

TSendEmailActionConfigForm::TSendEmailActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                       IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseActionConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* page = FrontTab(Tabs(), "tsGeneral", "General");
    auto* layout = new QFormLayout(page);
    fRecipient = Edit(page, "edRecipient", "Recipient");
    fSubject = Edit(page, "edSubject", "Subject");
    // Edit() makes a single-line QLineEdit, but a body can have several lines, so this widget is
    // made and linked by hand.
    fBody = new QPlainTextEdit(page);
    fBody->setObjectName(u"mmBody"_s);
    LinkToField(fBody, u"Body"_s);
    layout->addRow(TranslateText("Recipients:"), fRecipient);
    layout->addRow(TranslateText("Subject:"), fSubject);
    layout->addRow(TranslateText("Body:"), fBody);
}

// ---------------------------------------------------------------------------------------------
// Mixer

void TMixerActionConfigForm::DeclareClass(TClassDecl& c)
{
    // The test is on the base interface, whose device, destination and source are all that DoLoad
    // and DoSave touch.
    c.ID("TMixerActionConfigForm")
        .Description("Mixer Action")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IBaseMixerAction>);
}

TMixerActionConfigForm::TMixerActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                               IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseActionConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* page = FrontTab(Tabs(), "tsMixer", "Mixer");
    auto* layout = new QFormLayout(page);
    fDevice = new QComboBox(page);
    fDevice->setObjectName(u"cbDevice"_s);
    fDestination = new QComboBox(page);
    fDestination->setObjectName(u"cbDestination"_s);
    fSource = new QComboBox(page);
    fSource->setObjectName(u"cbSource"_s);
    layout->addRow(TranslateText("Device:"), fDevice);
    layout->addRow(TranslateText("Destination:"), fDestination);
    layout->addRow(TranslateText("Source:"), fSource);

    // A name's position is the device number: it becomes the entry's data, goes to CreateMixer and
    // is saved in the action. The second name, for example, has data 1.
    const QStringList names = GetMixerNames();
    for (int i = 0; i < names.size(); ++i)
        fDevice->addItem(names[i], i);
    // Connected after the names are in, because adding the first entry changes the current index
    // and would already fill the destinations.
    connect(fDevice, &QComboBox::currentIndexChanged, this, [this] {
        if (!fFilling)
            FillDestinations();
    });
    connect(fDestination, &QComboBox::currentIndexChanged, this, [this] {
        if (!fFilling)
            FillSources();
    });
}

// With entries for 0 to 2 and iValue 5, findData gives -1, a fourth entry "Missing (5)" with data
// 5 is added at row 3 and chosen, and DoSave then writes 5 back. An empty box works the same way.
void TMixerActionConfigForm::Choose(QComboBox* iBox, int iValue)
{
    int at = iBox->findData(iValue);
    if (at < 0) {
        iBox->addItem(FormatPercentS(TranslateText("Missing (%s)"), {QString::number(iValue)}), iValue);
        at = iBox->count() - 1;
    }
    iBox->setCurrentIndex(at);
}

void TMixerActionConfigForm::FillDestinations()
{
    // clear() and the first addItem both change the current index; without the flag each would run
    // FillSources, and so open the mixer, on a list that is not complete.
    fFilling = true;
    fDestination->clear();
    const int device = fDevice->currentData().toInt();
    try {
        // The Ref lives only inside this block, so the dialog keeps no mixer between two fills.
        Ref<IMixer> mixer = CreateMixer(device);
        for (int d = 0; d < mixer->GetDestinationCount(); ++d)
            fDestination->addItem(mixer->GetDestinationName(d), d);
    } catch (const Exception&) {
        // A mixer that cannot be opened offers no lines.
    }
    fDestination->setCurrentIndex(fDestination->count() > 0 ? 0 : -1);
    fFilling = false;
    // Called directly because the flag held back the signal that would otherwise do it; the
    // sources must match the destination just chosen.
    FillSources();
}

void TMixerActionConfigForm::FillSources()
{
    fFilling = true;
    fSource->clear();
    // Added before the mixer is opened, so the list has at least this entry even when opening
    // fails. Its data, -1, is what the action gets for all channels.
    fSource->addItem(TranslateText("(All channels)"), -1);
    const int device = fDevice->currentData().toInt();
    const int destination = fDestination->currentData().toInt();
    try {
        Ref<IMixer> mixer = CreateMixer(device);
        for (int s = 0; s < mixer->GetConnectionCount(destination); ++s)
            fSource->addItem(mixer->GetConnectionName(destination, s), s);
    } catch (const Exception&) {
    }
    fSource->setCurrentIndex(0);
    fFilling = false;
}

void TMixerActionConfigForm::DoLoad()
{
    TBaseActionConfigForm::DoLoad();
    auto action = QueryRef<IBaseMixerAction>(Object());
    if (!action)
        return;
    // The flag stops the device's handler from filling the destinations here; the explicit call
    // below does it once, after the device is settled.
    fFilling = true;
    Choose(fDevice, action->GetDevice());
    fFilling = false;
    FillDestinations();
    // The order matters: the destination can be chosen only once the list belongs to the stored
    // device, and choosing it earlier would be undone by the clear() in FillDestinations.
    fFilling = true;
    Choose(fDestination, action->GetDestination());
    fFilling = false;
    // FillDestinations listed the sources of the first destination. The stored one may be another,
    // so the list is made again before the stored source is looked up in it.
    FillSources();
    // No flag is needed, as nothing is connected to the source box.
    Choose(fSource, action->GetSource());
}

void TMixerActionConfigForm::DoSave()
{
    TBaseActionConfigForm::DoSave();
    auto action = QueryRef<IBaseMixerAction>(Object());
    if (!action)
        return;
    // Entries shown as missing carry the stored number as data, so values this machine does not
    // offer go back unchanged.
    action->SetDevice(fDevice->currentData().toInt());
    action->SetDestination(fDestination->currentData().toInt());
    action->SetSource(fSource->currentData().toInt());
}

// ---------------------------------------------------------------------------------------------

void RegisterOutsideActionConfigDialogs(IFactory* iFactory)
{
    if (!iFactory)
        return;
    // The Ref made here lasts until the call returns, so the raw pointer passed on is valid
    // throughout the registration.
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TExecuteCommandActionConfigForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TComPortActionConfigForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TDownloadFileActionConfigForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TSendEmailActionConfigForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TMixerActionConfigForm>().get(), 0);
}
