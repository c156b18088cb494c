/*
 * Builds the page's controls, fills them from the running network sync module and moves values on
 * in two separate steps. ApplySettings pushes the controls into the module, and SaveSettings then
 * writes the module's values, not the controls', to the configuration. An edit therefore reaches
 * the configuration only after it has been applied. Loading, applying and saving each look the
 * module up through Module() and do nothing without one. Registration at the end depends on the
 * module's class being among the program's module classes.
 */
#include "gui/remoteforms/network_sync_page.h"

#include "app/factory/factory.h"
#include "app/factory/module_registry.h"
#include "app/instance/instance.h"
#include "classes/system/system_info.h"  // GetComputerNameCached
#include "classes/xml/strings.h"
#include "remote/netsync/network_sync_module.h"

#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Names under which SaveSettings stores the page. Renaming one would write to a new place and
// leave the earlier entries behind under the old name.
const QString kPart = u"NetworkSync"_s;
const QString kUDPSection = u"UDP"_s;
const QString kOnAirSyncSection = u"OnAirSync"_s;
const QString kCommandsSection = u"Commands"_s;
// The usual upper end of the group spin, not a hard limit: the constructor widens the range when
// the module already holds a larger group.
constexpr int kGroupIDMaximum = 100;

// The name is read as Latin-1, so it has to stay within those characters. The parent owns the
// edit, and nobody has to delete it.
QLineEdit* Edit(QWidget* iParent, const char* iName)
{
    auto* edit = new QLineEdit(iParent);
    edit->setObjectName(QString::fromLatin1(iName));
    return edit;
}

// One tab's page with its controls at the top.
QWidget* Tab(QTabWidget* iTabs, const char* iName, const char* iCaption, QVBoxLayout*& oLayout)
{
    // oLayout is handed back so that the caller can fill the page. The tab widget takes over the
    // page when it is added.
    auto* tab = new QWidget(iTabs);
    tab->setObjectName(QString::fromLatin1(iName));
    oLayout = new QVBoxLayout(tab);
    iTabs->addTab(tab, TranslateText(iCaption));
    return tab;
}

// The lines of the prefix list that hold a prefix.
QStringList PrefixLines(const QString& iText)
{
    // Only truly empty lines go, and nothing is trimmed: "A", an empty line and " B" give the two
    // prefixes "A" and " B", the second with its leading blank. A line holding a single blank also
    // stays.
    QStringList lines = iText.split(u'\n');
    lines.removeAll(QString());
    return lines;
}

}  // namespace

void TNetworkSyncConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TNetworkSyncConfigPageForm")
        .Description("Network Sync")
        .Add<ConfigPathAttribute>(u"Advanced\\Network Sync"_s)
        .Add<RuntimeConfigPageAttribute>();
}

TNetworkSyncConfigPageForm::TNetworkSyncConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                       TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"NetworkSyncConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());
    fTabs = new QTabWidget(MainPanel());
    fTabs->setObjectName(u"pcNetworkSync"_s);
    layout->addWidget(fTabs);

    // One variable serves all three tabs, and each call of Tab points it at the new page's layout.
    // The widgets of a page have to be added before the next call, or they would land on the
    // following tab.
    QVBoxLayout* tabLayout = nullptr;
    QWidget* transports = Tab(fTabs, "tsTransports", "Transports", tabLayout);
    auto* udp = new QGroupBox(TranslateText("UDP Broadcast"), transports);
    udp->setObjectName(u"gbUDP"_s);
    auto* udpForm = new QFormLayout(udp);
    fUDPEnabled = new QCheckBox(TranslateText("Enable"), udp);
    fUDPEnabled->setObjectName(u"cbUDPEnabled"_s);
    fUDPPort = Edit(udp, "edUDPPort");
    // At most 5 digits: the module refuses what lies above 65535 when the page is applied.
    fUDPPort->setValidator(new QRegularExpressionValidator(QRegularExpression(u"\\d{0,5}"_s), fUDPPort));
    fUDPPort->setMaxLength(5);
    // Room for seven digits of the current font plus the frame, so five digits fit with some slack
    // whatever the font size.
    fUDPPort->setMaximumWidth(fUDPPort->fontMetrics().horizontalAdvance(u"0000000"_s) + 12);
    fUDPBindIP = Edit(udp, "edUDPBindIP");
    fUDPBindIP->setPlaceholderText(TranslateText("(all addresses)"));
    udpForm->addRow(fUDPEnabled);
    udpForm->addRow(TranslateText("Port:"), fUDPPort);
    udpForm->addRow(TranslateText("Bind IP:"), fUDPBindIP);
    tabLayout->addWidget(udp);
    tabLayout->addStretch(1);

    QWidget* onAir = Tab(fTabs, "tsOnAirSync", "ON AIR Sync", tabLayout);
    fOnAirSyncEnabled = new QCheckBox(TranslateText("Enable ON AIR synchronization"), onAir);
    fOnAirSyncEnabled->setObjectName(u"cbOnAirSyncEnabled"_s);
    tabLayout->addWidget(fOnAirSyncEnabled);
    auto* identification = new QGroupBox(TranslateText("Identification"), onAir);
    identification->setObjectName(u"gbIdentification"_s);
    auto* idForm = new QFormLayout(identification);
    fClientID = Edit(identification, "edClientID");
    // Shown only while the field is empty. It is not the field's text, so ApplySettings then hands
    // over an empty client ID rather than the computer name.
    fClientID->setPlaceholderText(GetComputerNameCached());
    fGroupID = new QSpinBox(identification);
    fGroupID->setObjectName(u"seGroupID"_s);
    fGroupID->setRange(0, kGroupIDMaximum);
    fGroupID->setSingleStep(1);
    // Chosen with the arrows only.
    if (auto* text = fGroupID->findChild<QLineEdit*>())
        text->setReadOnly(true);
    fGroupID->setMaximumWidth(fGroupID->fontMetrics().horizontalAdvance(u"000000"_s) + 40);
    fDefaultClientID = Edit(identification, "edDefaultClientID");
    idForm->addRow(TranslateText("Client ID:"), fClientID);
    idForm->addRow(TranslateText("Group ID:"), fGroupID);
    idForm->addRow(TranslateText("Default Client:"), fDefaultClientID);
    tabLayout->addWidget(identification);
    tabLayout->addStretch(1);

    QWidget* commands = Tab(fTabs, "tsCommands", "Commands", tabLayout);
    auto* outgoing = new QGroupBox(TranslateText("Prefix for commands to be forwarded to network"), commands);
    outgoing->setObjectName(u"gbOutgoingPrefix"_s);
    auto* outgoingLayout = new QVBoxLayout(outgoing);
    fOutgoingPrefix = Edit(outgoing, "edOutgoingPrefix");
    outgoingLayout->addWidget(fOutgoingPrefix);
    tabLayout->addWidget(outgoing);
    auto* incoming = new QGroupBox(TranslateText("Prefixes for commands received from network"), commands);
    incoming->setObjectName(u"gbIncomingPrefixes"_s);
    auto* incomingLayout = new QVBoxLayout(incoming);
    fIncomingPrefixes = new QPlainTextEdit(incoming);
    fIncomingPrefixes->setObjectName(u"mmIncomingPrefixes"_s);
    // Without wrapping, each visible line is exactly one prefix.
    fIncomingPrefixes->setLineWrapMode(QPlainTextEdit::NoWrap);
    incomingLayout->addWidget(fIncomingPrefixes);
    // The stretch factor lets the prefix list take the tab's spare height, so this page needs no
    // closing stretch like the other two.
    tabLayout->addWidget(incoming, 1);

    // Loading comes after all controls exist. Without a module the page is still complete, only
    // with its controls left at their initial state.
    TNetworkSyncModule* module = Module();
    if (!module)
        return;
    fUDPEnabled->setChecked(module->GetUDPEnabled());
    fUDPPort->setText(QString::number(module->GetUDPPort()));
    fUDPBindIP->setText(module->GetUDPBindIP());
    fOnAirSyncEnabled->setChecked(module->GetOnAirSyncEnabled());
    fClientID->setText(module->GetOnAirSyncClientID());
    // A group outside the spin's range (typed into the file) is shown as it is rather than
    // clamped, so applying the page does not move the instance to another group.
    const int group = module->GetOnAirSyncGroupID();
    // The range has to be widened before the value is set, because a spin box clamps the value to
    // its range. Group 250 gives 0 to 250, group -3 gives -3 to 100, and group 7 leaves 0 to 100.
    fGroupID->setRange(std::min(0, group), std::max(kGroupIDMaximum, group));
    fGroupID->setValue(group);
    fDefaultClientID->setText(module->GetOnAirSyncDefaultClientID());
    fOutgoingPrefix->setText(module->GetCommandPrefixOutgoing());
    // The list may be null, which shows as an empty box. Joining with line breaks is the
    // counterpart of PrefixLines, which splits the text again on applying.
    Ref<IStrings> prefixes = module->GetCommandPrefixIncoming();
    fIncomingPrefixes->setPlainText(prefixes ? prefixes->ToStringArray().join(u'\n') : QString());
}

TNetworkSyncModule* TNetworkSyncConfigPageForm::Module() const
{
    // A null instance, an instance of another class and a module of another class all end in null,
    // since dynamic_cast passes null through. The callers therefore need just one test.
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    return instance ? dynamic_cast<TNetworkSyncModule*>(instance->GetNetworkSyncModule()) : nullptr;
}

void TNetworkSyncConfigPageForm::ApplySettings()
{
    TNetworkSyncModule* module = Module();
    if (!module)
        return;
    bool isNumber = false;
    // An empty field fails the conversion, and the port the module already has is then set again.
    // Leading zeros do no harm: "00080" is read as 80.
    const int port = fUDPPort->text().trimmed().toInt(&isNumber);
    // Each BeginUpdate needs its EndUpdate, so both the normal path and the catch block below call
    // it.
    module->BeginUpdate();
    try {
        // The port first: when the module refuses it, nothing else of the page has been handed
        // over, and the host shows the error with the page still holding every edit.
        module->SetUDPPort(isNumber ? port : module->GetUDPPort());
        module->SetUDPEnabled(fUDPEnabled->isChecked());
        module->SetUDPBindIP(fUDPBindIP->text());
    } catch (...) {
        // The module must leave its update before the exception moves on. The bare throw passes on
        // the same exception, so the host sees the module's own error.
        module->EndUpdate();
        throw;
    }
    // The bracket covers the three UDP settings only; the remaining values are set one by one
    // after it.
    module->EndUpdate();
    module->SetOnAirSyncEnabled(fOnAirSyncEnabled->isChecked());
    module->SetOnAirSyncClientID(fClientID->text());
    module->SetOnAirSyncGroupID(fGroupID->value());
    module->SetOnAirSyncDefaultClientID(fDefaultClientID->text());
    module->SetCommandPrefixOutgoing(fOutgoingPrefix->text());
    Ref<IStrings> prefixes(new TStringsAdapter());
    // An empty box hands over a list without entries, not a null one.
    prefixes->AddStringArray(PrefixLines(fIncomingPrefixes->toPlainText()));
    module->SetCommandPrefixIncoming(prefixes.get());
}

void TNetworkSyncConfigPageForm::SaveSettings()
{
    TNetworkSyncModule* module = Module();
    // Both the module and a configuration are needed; if either is missing, nothing is written or
    // erased.
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!module || !config)
        return;
    // Reading back from the module stores the values it really holds. A port field left empty, for
    // example, is saved as the port the module kept.
    config->WriteOnOff(kPart, kUDPSection, u"Enabled"_s, module->GetUDPEnabled());
    config->WriteInteger(kPart, kUDPSection, u"Port"_s, module->GetUDPPort());
    config->WriteString(kPart, kUDPSection, u"BindIP"_s, module->GetUDPBindIP());
    config->WriteOnOff(kPart, kOnAirSyncSection, u"Enabled"_s, module->GetOnAirSyncEnabled());
    config->WriteString(kPart, kOnAirSyncSection, u"ClientID"_s, module->GetOnAirSyncClientID());
    config->WriteInteger(kPart, kOnAirSyncSection, u"GroupID"_s, module->GetOnAirSyncGroupID());
    config->WriteString(kPart, kOnAirSyncSection, u"DefaultClientID"_s, module->GetOnAirSyncDefaultClientID());
    // Rewritten whole, so no prefix of an earlier, longer list is left behind.
    config->EraseSection(kPart, kCommandsSection);
    // Has to follow the erase, which would otherwise remove this key as well.
    config->WriteString(kPart, kCommandsSection, u"OutgoingPrefix"_s, module->GetCommandPrefixOutgoing());
    // Numbered by the prefixes written: the module stops reading at the first missing number.
    int written = 0;
    // The counter moves on only when a prefix is written: "A", an empty entry and "B" become
    // IncomingPrefix0 with "A" and IncomingPrefix1 with "B".
    if (Ref<IStrings> prefixes = module->GetCommandPrefixIncoming())
        for (const QString& prefix : prefixes->ToStringArray())
            if (!prefix.isEmpty())
                config->WriteString(kPart, kCommandsSection, u"IncomingPrefix%1"_s.arg(written++), prefix);
}

void RegisterNetworkSyncConfigPage(IFactory* iFactory)
{
    if (!iFactory)
        return;
    // Classes are compared by the address of their class info. The check is made once, here, so
    // the module's class has to be listed before this function runs.
    const std::vector<TModuleClass> modules = GetModuleClasses();
    if (std::find(modules.begin(), modules.end(), &TNetworkSyncModule::ClassInfo()) == modules.end())
        return;
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TNetworkSyncConfigPageForm>().get(), -15);
}
