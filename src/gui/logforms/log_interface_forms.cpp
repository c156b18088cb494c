#include "gui/logforms/log_interface_forms.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "gui/dialogs/gui_enum_set.h"
#include "gui/logforms/log_interfaces_page.h"
#include "gui/skins/gui_log.h"
#include "gui/toolbox/gui_tools.h"
#include "logging/nowplaying/database_log_interface.h"
#include "logging/nowplaying/http_log_interface.h"
#include "logging/nowplaying/streaming_log_interface.h"
#include "logging/nowplaying/web_service_log_interface.h"
#include "logging/nowplaying/xml_log_interface.h"
#include "logging/smtp/email_log_interface.h"
#include "playlist/outputs/base_log_interface.h"
#include "playlist/outputs/file_log_interface.h"
#include "remote/dhd/dhd_rest_log.h"
#include "remote/netlog/network_log_interfaces.h"
#include "remote/rest/rest_actions.h"
#include "remote/rest/rest_log_interface.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/select_items.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QRegularExpressionValidator>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using namespace logforms;

namespace {

QListWidget* CheckList(QWidget* iParent, const char* iName)
{
    auto* list = new QListWidget(iParent);
    list->setObjectName(QString::fromLatin1(iName));
    return list;
}

QCheckBox* LinkedCheck(QWidget* iParent, const char* iName, const char* iCaption, const char* iKey)
{
    auto* check = new QCheckBox(TranslateText(iCaption), iParent);
    check->setObjectName(QString::fromLatin1(iName));
    LinkToField(check, QString::fromLatin1(iKey));
    return check;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared pages

void TBaseLogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBaseLogInterfaceConfigForm")
        .Description("Configure Log Interface")
        .Add<SupportsObjectAttribute>(&ObjectImplements<TBaseLogInterface>);
}

TBaseLogInterfaceConfigForm::TBaseLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                         IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TLogOutputConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* filter = AddPage("tsFilter", "Filter");
    auto* filterLayout = new QVBoxLayout(filter);
    auto* scope = new QGroupBox(TranslateText("Scope"), filter);
    scope->setObjectName(u"gbScope"_s);
    fScope = CheckList(scope, "clbScope");
    fScope->setMaximumHeight(90);
    (new QVBoxLayout(scope))->addWidget(fScope);
    filterLayout->addWidget(scope);
    auto* types = new QGroupBox(TranslateText("Item Types"), filter);
    types->setObjectName(u"gbItemTypes"_s);
    auto* typesLayout = new QVBoxLayout(types);
    typesLayout->addWidget(new QLabel(TranslateText("Only log items of the following types:"), types));
    fItemTypes = CheckList(types, "clbItemTypes");
    typesLayout->addWidget(fItemTypes);
    filterLayout->addWidget(types, 1);

    // Regions: all 256 rows whether or not a region is configured, so a stored region beyond
    // the active count is shown and kept.
    QWidget* regions = AddPage("tsRegions", "Regions");
    auto* regionsLayout = new QVBoxLayout(regions);
    regionsLayout->addWidget(new QLabel(TranslateText("Only log items for the following regions:"), regions));
    fRegions = CheckList(regions, "clbRegions");
    regionsLayout->addWidget(fRegions);
    QStringList names;
    if (auto* instance = dynamic_cast<TInstanceData*>(iInstance))
        if (Ref<IStrings> all = instance->GetEffectiveRegionNames(true))
            for (int i = 0; i < all->GetCount(); ++i)
                names << all->GetItem(i);
    auto addRegion = [this](const QString& iCaption) {
        auto* item = new QListWidgetItem(iCaption, fRegions);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    };
    addRegion(TranslateText("Common"));
    for (int region = 1; region < 256; ++region)
        addRegion(region - 1 < names.size() && !names[region - 1].isEmpty() ? names[region - 1]
                                                                            : TranslateText("Region %d").replace(u"%d"_s, QString::number(region)));
    TCheckListBoxPopupMenu::Attach(fRegions);

    // Options
    QWidget* options = AddPage("tsOptions", "Options");
    auto* optionsLayout = new QVBoxLayout(options);
    auto* form = new QFormLayout();
    fDelay = new QSpinBox(options);
    fDelay->setObjectName(u"seDelay"_s);
    fDelay->setRange(0, TBaseLogInterface::MAX_DELAY_SECONDS);
    LinkToField(fDelay, u"Delay"_s);
    form->addRow(TranslateText("Delay (seconds):"), fDelay);
    fNotPlayingDelay = new QSpinBox(options);
    fNotPlayingDelay->setObjectName(u"seNotPlayingDelay"_s);
    fNotPlayingDelay->setRange(0, TBaseLogInterface::MAX_DELAY_SECONDS);
    LinkToField(fNotPlayingDelay, u"NotPlayingDelay"_s);
    form->addRow(TranslateText("Seconds until \"no item playing\" is triggered:"), fNotPlayingDelay);
    fTextEncoding = new QComboBox(options);
    fTextEncoding->setObjectName(u"cbTextEncoding"_s);
    for (int e = 0; e < EnumValueCount<SendalonTypes::TTextEncoding>; ++e)
        fTextEncoding->addItem(TEnum<SendalonTypes::TTextEncoding>::ToCaption(SendalonTypes::TTextEncoding(e)));
    LinkToField(fTextEncoding, u"TextEncoding"_s);
    form->addRow(TranslateText("Text encoding:"), fTextEncoding);
    optionsLayout->addLayout(form);
    auto* optionsGroup = new QGroupBox(TranslateText("Options"), options);
    optionsGroup->setObjectName(u"gbOptions"_s);
    fOptions = CheckList(optionsGroup, "clbOptions");
    fOptions->setMaximumHeight(70);
    (new QVBoxLayout(optionsGroup))->addWidget(fOptions);
    optionsLayout->addWidget(optionsGroup);
    optionsLayout->addStretch(1);

    resize(520, 480);
}

void TBaseLogInterfaceConfigForm::DoLoad()
{
    TBaseConfigForm::DoLoad();
    auto* output = dynamic_cast<TBaseLogInterface*>(Object().get());
    if (!output)
        return;
    TGUIEnumSet<TLoggingScopeOptions>::ToCheckListBox(fScope, output->GetScope());
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    const TCustomEnumCaptions captions = config ? TEnumSet<TPlaylistItemTypes>::ReadCustomCaptions([&](const QString& iKey) {
        return config->ReadString(u"gui"_s, u"PlaylistItemTypeCaptions"_s, iKey, {});
    })
                                                : TCustomEnumCaptions();
    TGUIEnumSet<TPlaylistItemTypes>::ToCheckListBox(fItemTypes, output->GetIncludeItemTypes(), captions);
    const TSetOfByte regions = output->GetRegions();
    for (int i = 0; i < fRegions->count(); ++i)
        fRegions->item(i)->setCheckState(regions.test(std::size_t(i)) ? Qt::Checked : Qt::Unchecked);
    // "Reset selection" returns to the stored regions, not to the unticked rows of the constructor.
    TCheckListBoxPopupMenu::Attach(fRegions)->UpdateInitialState();
    TGUIEnumSet<TLogInterfaceOptions>::ToCheckListBox(fOptions, output->GetOptions());
}

void TBaseLogInterfaceConfigForm::DoSave()
{
    TBaseConfigForm::DoSave();
    auto* output = dynamic_cast<TBaseLogInterface*>(Object().get());
    if (!output)
        return;
    output->SetScope(TGUIEnumSet<TLoggingScopeOptions>::FromCheckListBox(fScope));
    output->SetIncludeItemTypes(TGUIEnumSet<TPlaylistItemTypes>::FromCheckListBox(fItemTypes));
    TSetOfByte regions;
    for (int i = 0; i < fRegions->count() && i < 256; ++i)
        if (fRegions->item(i)->checkState() == Qt::Checked)
            regions.set(std::size_t(i));
    output->SetRegions(regions);
    output->SetOptions(TGUIEnumSet<TLogInterfaceOptions>::FromCheckListBox(fOptions));
}

// ---------------------------------------------------------------------------------------------
// Files

void TBaseFileLogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBaseFileLogInterfaceConfigForm")
        .Description("Log File")
        .Add<SupportsObjectAttribute>(&ObjectImplements<TFileLogInterface>);
}

TBaseFileLogInterfaceConfigForm::TBaseFileLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                                 IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseLogInterfaceConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    fGeneral = FrontPage("tsGeneral", "General");
    fGeneralLayout = new QVBoxLayout(fGeneral);
    QFormLayout* form = nullptr;
    QGroupBox* group = Group(fGeneral, fGeneralLayout, "gbFilename", "Filename", &form);
    fFilename = LinkedEdit(group, "edFilename", "Filename");
    fBrowse = BrowseRow(group, form, {}, fFilename);
    form->addRow(LinkedCheck(group, "cbOverwrite", "Overwrite this file each time a log entry is written", "Overwrite"));
    form->addRow(LinkedCheck(group, "cbUTF8Encoding", "Use UTF-8 encoding", "UTF8Encoding"));
    connect(fBrowse, &QPushButton::clicked, this, [this] {
        GuiGuarded("Log file browse", [&] {
            BrowseInto(fFilename, {TLogFormBrowse::bkOpenFile, TranslateText("Filename"), {}, u"All Files|*.*"_s});
        });
    });
    fGeneralLayout->addStretch(1);
}

void TFileLogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    // Named again, so the line log's dialog outscores the file base's.
    c.ID("TFileLogInterfaceConfigForm")
        .Description("Log File")
        .Add<SupportsObjectAttribute>(&ObjectImplements<TFileLogInterface>);
}

TFileLogInterfaceConfigForm::TFileLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                         IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseFileLogInterfaceConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QFormLayout* form = nullptr;
    QGroupBox* group = Group(GeneralPage(), nullptr, "gbLineFormat", "Line Format", &form);
    // Above the page's closing stretch.
    GeneralLayout()->insertWidget(GeneralLayout()->count() - 1, group);
    fFormat = LinkedEdit(group, "edFormat", "Format");
    form->addRow(fFormat);
}

void TXMLLogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TXMLLogInterfaceConfigForm")
        .Description("XML File")
        .Add<SupportsObjectAttribute>(&ObjectImplements<TXMLLogInterface>);
}

TXMLLogInterfaceConfigForm::TXMLLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                       IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseLogInterfaceConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* page = FrontPage("tsGeneral", "General");
    QVBoxLayout* layout = new QVBoxLayout(page);
    QFormLayout* form = nullptr;
    QGroupBox* group = Group(page, layout, "gbFilename", "Filename", &form);
    fFilename = LinkedEdit(group, "edFilename", "Filename");
    fBrowse = BrowseRow(group, form, {}, fFilename);
    connect(fBrowse, &QPushButton::clicked, this, [this] {
        GuiGuarded("XML log browse", [&] {
            BrowseInto(fFilename, {TLogFormBrowse::bkSaveFile, TranslateText("Filename"), {}, u"XML File (*.xml)|*.xml"_s});
        });
    });
    fTemplate = MemoGroup(page, layout, "gbXMLTemplate", "XML Template", "memXMLTemplate", "XMLTemplate");
}

void TDatabaseLogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TDatabaseLogInterfaceConfigForm")
        .Description("SQL Database")
        .Add<SupportsObjectAttribute>(&ObjectImplements<TDatabaseLogInterface>);
}

TDatabaseLogInterfaceConfigForm::TDatabaseLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                                 IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseLogInterfaceConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* page = FrontPage("tsGeneral", "General");
    QVBoxLayout* layout = new QVBoxLayout(page);
    QFormLayout* form = nullptr;
    QGroupBox* group = Group(page, layout, "gbURL", "Database Connection String", &form);
    fURL = LinkedEdit(group, "edURL", "URL");
    form->addRow(fURL);
    auto* sqlite = new QLabel(TranslateText("e.g. sqlite:///var/lib/station/nowplaying.db"), group);
    sqlite->setObjectName(u"lblExampleSQLite"_s);
    auto* postgres = new QLabel(TranslateText("e.g. postgresql://user:password@server:5432/station"), group);
    postgres->setObjectName(u"lblExamplePostgreSQL"_s);
    for (QLabel* label : {sqlite, postgres}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(label);
    }
    fStatement = MemoGroup(page, layout, "gbStatement", "SQL Statement", "memStatement", "Statement");
}

// ---------------------------------------------------------------------------------------------
// E-mail

void TEmailLogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TEmailLogInterfaceConfigForm")
        .Description("E-Mail")
        .Add<SupportsObjectAttribute>(&ObjectImplements<TEmailLogInterface>);
}

TEmailLogInterfaceConfigForm::TEmailLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                           IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseLogInterfaceConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    AddEmailPage(fRecipient, fSubject, fBody);
}

// ---------------------------------------------------------------------------------------------
// HTTP

void THTTPLogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("THTTPLogInterfaceConfigForm")
        .Description("HTTP")
        .Add<SupportsObjectAttribute>(&ObjectImplements<TBaseHTTPLogInterface>);
}

THTTPLogInterfaceConfigForm::THTTPLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                         IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseLogInterfaceConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* page = FrontPage("tsGeneral", "General");
    QVBoxLayout* layout = new QVBoxLayout(page);
    QFormLayout* form = nullptr;
    QGroupBox* group = Group(page, layout, "gbBaseURL", "Base URL", &form);
    fBaseURL = LinkedEdit(group, "edBaseURL", "BaseURL");
    form->addRow(fBaseURL);

    group = Group(page, layout, "gbParameters", "Parameters", &form);
    fParameters = new QTableWidget(0, 2, group);
    fParameters->setObjectName(u"vleParameters"_s);
    fParameters->setHorizontalHeaderLabels({TranslateText("Parameter"), TranslateText("Value")});
    fParameters->horizontalHeader()->setStretchLastSection(true);
    fParameters->verticalHeader()->hide();
    form->addRow(fParameters);
    auto* buttons = new QHBoxLayout();
    fAddParameter = new QPushButton(TranslateText("Add"), group);
    fAddParameter->setObjectName(u"btnAddParameter"_s);
    fRemoveParameter = new QPushButton(TranslateText("Remove"), group);
    fRemoveParameter->setObjectName(u"btnRemoveParameter"_s);
    buttons->addWidget(fAddParameter);
    buttons->addWidget(fRemoveParameter);
    buttons->addStretch(1);
    form->addRow(buttons);
    connect(fAddParameter, &QPushButton::clicked, this, [this] {
        const int row = fParameters->rowCount();
        fParameters->insertRow(row);
        fParameters->setItem(row, 0, new QTableWidgetItem());
        fParameters->setItem(row, 1, new QTableWidgetItem());
        fParameters->setCurrentCell(row, 0);
        fParameters->editItem(fParameters->item(row, 0));
    });
    connect(fRemoveParameter, &QPushButton::clicked, this, [this] {
        if (fParameters->currentRow() >= 0)
            fParameters->removeRow(fParameters->currentRow());
    });
    form->addRow(LinkedCheck(group, "cbUTF8Encoding", "Use UTF-8 encoding", "UTF8Encoding"));
    layout->setStretchFactor(group, 1);

    group = Group(page, layout, "gbAuthentication", "Authentication", &form);
    fUser = LinkedEdit(group, "edUser", "User");
    fPassword = LinkedEdit(group, "edPassword", "Password", true);
    form->addRow(TranslateText("User:"), fUser);
    form->addRow(TranslateText("Password:"), fPassword);
}

void THTTPLogInterfaceConfigForm::DoLoad()
{
    TBaseLogInterfaceConfigForm::DoLoad();
    auto* output = dynamic_cast<TBaseHTTPLogInterface*>(Object().get());
    if (!output)
        return;
    const TBaseHTTPLogInterface::TParameters parameters = output->GetParameters();
    fParameters->setRowCount(0);
    for (const auto& [name, value] : parameters) {
        const int row = fParameters->rowCount();
        fParameters->insertRow(row);
        fParameters->setItem(row, 0, new QTableWidgetItem(name));
        fParameters->setItem(row, 1, new QTableWidgetItem(value));
    }
}

void THTTPLogInterfaceConfigForm::DoSave()
{
    TBaseLogInterfaceConfigForm::DoSave();
    auto* output = dynamic_cast<TBaseHTTPLogInterface*>(Object().get());
    if (!output)
        return;
    TBaseHTTPLogInterface::TParameters parameters;
    for (int row = 0; row < fParameters->rowCount(); ++row) {
        const QTableWidgetItem* name = fParameters->item(row, 0);
        const QTableWidgetItem* value = fParameters->item(row, 1);
        // A row added and left without a name would become a nameless field of every request.
        if (!name || name->text().trimmed().isEmpty())
            continue;
        parameters.append({name->text().trimmed(), value ? value->text() : QString()});
    }
    output->SetParameters(parameters);
}

// ---------------------------------------------------------------------------------------------
// Streaming servers

void TBaseStreamingLogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBaseStreamingLogInterfaceConfigForm")
        .Description("Shoutcast")
        .Add<SupportsObjectAttribute>(&ObjectImplements<TBaseStreamingLogInterface>);
}

TBaseStreamingLogInterfaceConfigForm::TBaseStreamingLogInterfaceConfigForm(QWidget* iOwner, void* iData,
                                                                           Ref<IInterface> iObject,
                                                                           IInstanceData* iInstance,
                                                                           TSkinManager* iSkinManager)
    : TBaseLogInterfaceConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* page = FrontPage("tsGeneral", "General");
    QVBoxLayout* layout = new QVBoxLayout(page);
    QGroupBox* group = Group(page, layout, "gbStream", "Stream Parameters", &fStreamLayout);
    fURL = LinkedEdit(group, "edURL", "URL");
    fStreamLayout->addRow(TranslateText("Server URL:"), fURL);
    auto* hint = new QLabel(TranslateText("e.g. http://server:8000"), group);
    hint->setObjectName(u"lblURLHint"_s);
    fStreamLayout->addRow(QString(), hint);
    fPassword = LinkedEdit(group, "edPassword", "Password", true);
    fStreamLayout->addRow(TranslateText("Password:"), fPassword);
    QFormLayout* form = nullptr;
    group = Group(page, layout, "gbLogFormat", "Log Format", &form);
    fLogFormat = LinkedEdit(group, "edLogFormat", "LogFormat");
    form->addRow(fLogFormat);
    layout->addStretch(1);
}

void TIcecast2LogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TIcecast2LogInterfaceConfigForm")
        .Description("Icecast2")
        .Add<SupportsObjectAttribute>(&ObjectImplements<TIcecast2LogInterface>);
}

TIcecast2LogInterfaceConfigForm::TIcecast2LogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                                 IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseStreamingLogInterfaceConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* group = URL()->parentWidget();
    fMount = LinkedEdit(group, "edMount", "Mount");
    fUser = LinkedEdit(group, "edUser", "User");
    // Mount point after the address, the user before the password.
    StreamLayout()->insertRow(2, TranslateText("Mount point:"), fMount);
    StreamLayout()->insertRow(3, TranslateText("User name:"), fUser);
}

// ---------------------------------------------------------------------------------------------
// Web services

void TTuneInLogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TTuneInLogInterfaceConfigForm")
        .Description("TuneIn AIR API")
        .Add<SupportsObjectAttribute>(&ObjectImplements<TTuneInLogInterface>);
}

TTuneInLogInterfaceConfigForm::TTuneInLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                             IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseLogInterfaceConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* page = FrontPage("tsTuneIn", "TuneIn");
    QVBoxLayout* layout = new QVBoxLayout(page);
    QFormLayout* form = nullptr;
    QGroupBox* group = Group(page, layout, "gbAPIKeys", "API Keys", &form);
    fPartnerID = LinkedEdit(group, "edPartnerID", "PartnerID");
    fPartnerKey = LinkedEdit(group, "edPartnerKey", "PartnerKey", true);
    fStationID = LinkedEdit(group, "edStationID", "StationID");
    form->addRow(TranslateText("Partner ID:"), fPartnerID);
    form->addRow(TranslateText("Partner Key:"), fPartnerKey);
    form->addRow(TranslateText("Station ID:"), fStationID);
    layout->addStretch(1);
}

QStringList RadioplayerIngestHosts()
{
    return {u"ingest.radioplayer.co.uk"_s, u"ingest.int.radioplayer.co.uk"_s};
}

QStringList Radioplayer2IngestURLs() { return {u"https://ingest.radioplayer.co.uk/ingestor/metadata/v2/np/"_s}; }

void TBaseRadioplayerLogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBaseRadioplayerLogInterfaceConfigForm")
        .Description("Radioplayer")
        .Add<SupportsObjectAttribute>(&ObjectImplements<TBaseRadioplayerLogInterface>);
}

TBaseRadioplayerLogInterfaceConfigForm::TBaseRadioplayerLogInterfaceConfigForm(
    QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance, TSkinManager* iSkinManager,
    const char* iHostLabel, const char* iHostKey, const QStringList& iOffered)
    : TBaseLogInterfaceConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* page = FrontPage("tsGeneral", "General");
    QVBoxLayout* layout = new QVBoxLayout(page);
    QGroupBox* group = Group(page, layout, "gbIngestorAPI", "Ingestor API", &fIngestLayout);
    fHost = new QComboBox(group);
    fHost->setObjectName(u"cbHost"_s);
    fHost->setEditable(true);
    fHost->setInsertPolicy(QComboBox::NoInsert);
    fHost->addItems(iOffered);
    LinkToField(fHost, QString::fromLatin1(iHostKey));
    fUser = LinkedEdit(group, "edUser", "User");
    fPassword = LinkedEdit(group, "edPassword", "Password", true);
    fStationID = LinkedEdit(group, "edStationID", "StationID");
    fIngestLayout->addRow(TranslateText(iHostLabel), fHost);
    fIngestLayout->addRow(TranslateText("User:"), fUser);
    fIngestLayout->addRow(TranslateText("Password:"), fPassword);
    fIngestLayout->addRow(TranslateText("Station ID:"), fStationID);
    QFormLayout* form = nullptr;
    group = Group(page, layout, "gbLogFormat", "Log Format", &form);
    fArtistFormat = LinkedEdit(group, "edArtistFormat", "ArtistFormat");
    fTitleFormat = LinkedEdit(group, "edTitleFormat", "TitleFormat");
    fDescriptionFormat = LinkedEdit(group, "edDescriptionFormat", "DescriptionFormat");
    fImageURLFormat = LinkedEdit(group, "edImageURLFormat", "ImageURLFormat");
    form->addRow(TranslateText("Artist:"), fArtistFormat);
    form->addRow(TranslateText("Title:"), fTitleFormat);
    form->addRow(TranslateText("Description:"), fDescriptionFormat);
    form->addRow(TranslateText("Image URL:"), fImageURLFormat);
    layout->addStretch(1);
}

void TRadioplayerLogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TRadioplayerLogInterfaceConfigForm")
        .Description("Radioplayer V1")
        .Add<SupportsObjectAttribute>(&ObjectImplements<TRadioplayerLogInterface>);
}

TRadioplayerLogInterfaceConfigForm::TRadioplayerLogInterfaceConfigForm(QWidget* iOwner, void* iData,
                                                                       Ref<IInterface> iObject,
                                                                       IInstanceData* iInstance,
                                                                       TSkinManager* iSkinManager)
    : TBaseRadioplayerLogInterfaceConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager, "Host:",
                                             "Host", RadioplayerIngestHosts())
{
}

void TRadioplayer2LogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TRadioplayer2LogInterfaceConfigForm")
        .Description("Radioplayer V2")
        .Add<SupportsObjectAttribute>(&ObjectImplements<TRadioplayer2LogInterface>);
}

TRadioplayer2LogInterfaceConfigForm::TRadioplayer2LogInterfaceConfigForm(QWidget* iOwner, void* iData,
                                                                         Ref<IInterface> iObject,
                                                                         IInstanceData* iInstance,
                                                                         TSkinManager* iSkinManager)
    : TBaseRadioplayerLogInterfaceConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager, "URL:", "URL",
                                             Radioplayer2IngestURLs())
{
    fStationUID = LinkedEdit(Host()->parentWidget(), "edStationUID", "StationUID");
    IngestLayout()->addRow(TranslateText("Station UID:"), fStationUID);
}

void TMediaBroadcastPADLogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TMediaBroadcastPADLogInterfaceConfigForm")
        .Description("Media Broadcast PAD")
        .Add<SupportsObjectAttribute>(&ObjectImplements<TMediaBroadcastPADLogInterface>);
}

TMediaBroadcastPADLogInterfaceConfigForm::TMediaBroadcastPADLogInterfaceConfigForm(QWidget* iOwner, void* iData,
                                                                                   Ref<IInterface> iObject,
                                                                                   IInstanceData* iInstance,
                                                                                   TSkinManager* iSkinManager)
    : TBaseLogInterfaceConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* page = FrontPage("tsGeneral", "General");
    QVBoxLayout* layout = new QVBoxLayout(page);
    QFormLayout* form = nullptr;
    QGroupBox* group = Group(page, layout, "gbConnection", "Multiplexer Connection", &form);
    fHost = LinkedEdit(group, "edHost", "Host");
    fPort = new QSpinBox(group);
    fPort->setObjectName(u"sePort"_s);
    fPort->setRange(1, 65535);
    LinkToField(fPort, u"Port"_s);
    fLogin = LinkedEdit(group, "edLogin", "Login");
    fPassword = LinkedEdit(group, "edPassword", "Password", true);
    form->addRow(TranslateText("Host name or IP:"), fHost);
    form->addRow(TranslateText("Port:"), fPort);
    form->addRow(TranslateText("Login:"), fLogin);
    form->addRow(TranslateText("Password:"), fPassword);
    group = Group(page, layout, "gbDLS", "DLS", &form);
    fDLSFormat = LinkedEdit(group, "edDLSFormat", "DLSFormat");
    form->addRow(TranslateText("Format:"), fDLSFormat);
    layout->addStretch(1);
}

void TPanedaAPILogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TPanedaAPILogInterfaceConfigForm")
        .Description("PANEDA API")
        .Add<SupportsObjectAttribute>(&ObjectImplements<TPanedaAPILogInterface>);
}

TPanedaAPILogInterfaceConfigForm::TPanedaAPILogInterfaceConfigForm(QWidget* iOwner, void* iData,
                                                                   Ref<IInterface> iObject, IInstanceData* iInstance,
                                                                   TSkinManager* iSkinManager)
    : TBaseLogInterfaceConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* page = FrontPage("tsGeneral", "General");
    QVBoxLayout* layout = new QVBoxLayout(page);
    QFormLayout* form = nullptr;
    QGroupBox* group = Group(page, layout, "gbConnection", "API Connection", &form);
    fURL = LinkedEdit(group, "edURL", "URL");
    fToken = LinkedEdit(group, "edToken", "Token", true);
    form->addRow(TranslateText("URL:"), fURL);
    form->addRow(TranslateText("Token:"), fToken);
    group = Group(page, layout, "gbDLS", "DLS", &form);
    fDLSFormat = LinkedEdit(group, "edDLSFormat", "DLSFormat");
    form->addRow(TranslateText("Format:"), fDLSFormat);
    layout->addStretch(1);
}

// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------
// DHD console labels

namespace {
// An edit of whole numbers linked to iKey.
QLineEdit* LinkedDigits(QWidget* iParent, const char* iName, const char* iKey)
{
    QLineEdit* edit = LinkedEdit(iParent, iName, iKey);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-9]*"_s), edit));
    return edit;
}
}  // namespace

void TDHDRestLogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TDHDRestLogInterfaceConfigForm")
        .Description("DHD REST API")
        .Add<SupportsObjectAttribute>(&ObjectImplements<TDHDRESTLogInterface>);
}

TDHDRestLogInterfaceConfigForm::TDHDRestLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                               IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseLogInterfaceConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* page = FrontPage("tsGeneral", "General");
    QVBoxLayout* layout = new QVBoxLayout(page);
    QFormLayout* form = nullptr;
    QGroupBox* group = Group(page, layout, "gbCoreConnection", "Core Connection", &form);
    fHost = LinkedEdit(group, "edHost", "Host");
    fPort = LinkedDigits(group, "edPort", "Port");
    fToken = LinkedEdit(group, "edToken", "Token");
    form->addRow(TranslateText("Host name or IP:"), fHost);
    form->addRow(TranslateText("Port:"), fPort);
    form->addRow(TranslateText("Token:"), fToken);
    form->addRow(LinkedCheck(group, "cbUseSSL", "Use SSL/HTTPS", "UseSSL"));
    layout->addStretch(1);

    page = FrontPage("tsLabels", "Labels");
    layout = new QVBoxLayout(page);
    fLabels = new QTableWidget(TDHDRESTLogInterface::GLOBAL_LABEL_COUNT, 2, page);
    fLabels->setObjectName(u"vleLabels"_s);
    // "Fornat" is the column's caption as stations know it.
    fLabels->setHorizontalHeaderLabels({TranslateText("Label"), TranslateText("Log Fornat")});
    fLabels->horizontalHeader()->setStretchLastSection(true);
    fLabels->verticalHeader()->hide();
    for (int row = 0; row < TDHDRESTLogInterface::GLOBAL_LABEL_COUNT; ++row) {
        auto* number = new QTableWidgetItem(QString::number(row + 1));
        number->setFlags(number->flags() & ~Qt::ItemIsEditable);
        fLabels->setItem(row, 0, number);
        fLabels->setItem(row, 1, new QTableWidgetItem());
    }
    layout->addWidget(fLabels);

    page = FrontPage("tsAlbumArt", "Album Art");
    layout = new QVBoxLayout(page);
    form = new QFormLayout();
    layout->addLayout(form);
    form->addRow(LinkedCheck(page, "cbAlbumArtEnabled", "Enable album art upload to picture object", "AlbumArtEnabled"));
    form->addRow(TranslateText("Object ID:"), LinkedDigits(page, "edAlbumArtObject", "AlbumArtObject"));
    form->addRow(TranslateText("Max. Resolution:"), LinkedDigits(page, "edAlbumArtSize", "AlbumArtSize"));
    fAlbumArtDefaultFile = LinkedEdit(page, "edAlbumArtDefaultFile", "AlbumArtDefaultFile");
    fBrowse = BrowseRow(page, form, TranslateText("Default File:"), fAlbumArtDefaultFile);
    connect(fBrowse, &QPushButton::clicked, this, [this] {
        GuiGuarded("DHD album art browse", [&] {
            BrowseInto(fAlbumArtDefaultFile, {TLogFormBrowse::bkOpenFile, TranslateText("Default File"), {},
                                              u"Portable Network Graphics (*.png)|*.png"_s});
        });
    });
    layout->addStretch(1);
}

void TDHDRestLogInterfaceConfigForm::DoLoad()
{
    TBaseLogInterfaceConfigForm::DoLoad();
    auto* output = dynamic_cast<TDHDRESTLogInterface*>(Object().get());
    if (!output)
        return;
    const TDHDRESTLogInterfaceGlobalLabelConfig labels = output->GetGlobalLabelConfig();
    for (int row = 0; row < TDHDRESTLogInterface::GLOBAL_LABEL_COUNT; ++row)
        fLabels->item(row, 1)->setText(labels[std::size_t(row)]);
}

void TDHDRestLogInterfaceConfigForm::DoSave()
{
    TBaseLogInterfaceConfigForm::DoSave();
    auto* output = dynamic_cast<TDHDRESTLogInterface*>(Object().get());
    if (!output)
        return;
    // A template still being typed counts: leaving the cell commits its editor.
    fLabels->setCurrentIndex(QModelIndex());
    TDHDRESTLogInterfaceGlobalLabelConfig labels;
    for (int row = 0; row < TDHDRESTLogInterface::GLOBAL_LABEL_COUNT; ++row)
        labels[std::size_t(row)] = fLabels->item(row, 1)->text();
    output->SetGlobalLabelConfig(labels);
}

// ---------------------------------------------------------------------------------------------
// TCP and UDP peers

void TBaseNetworkLogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBaseNetworkLogInterfaceConfigForm")
        .Description("Network log interface")
        .Add<SupportsObjectAttribute>(&ObjectImplements<INetworkLogInterface>);
}

TBaseNetworkLogInterfaceConfigForm::TBaseNetworkLogInterfaceConfigForm(QWidget* iOwner, void* iData,
                                                                       Ref<IInterface> iObject, IInstanceData* iInstance,
                                                                       TSkinManager* iSkinManager)
    : TBaseLogInterfaceConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* page = FrontPage("tsGeneral", "General");
    QVBoxLayout* layout = new QVBoxLayout(page);
    QFormLayout* form = nullptr;
    QGroupBox* group = Group(page, layout, "gbDestination", "Destination", &form);
    fHost = LinkedEdit(group, "edHost", "Host");
    fPort = LinkedDigits(group, "edPort", "Port");
    form->addRow(TranslateText("Host name or IP:"), fHost);
    form->addRow(TranslateText("Port:"), fPort);
    group = Group(page, layout, "gbTemplate", "Template", &form);
    // Not linked: the peer gets CR LF between the lines, which the memo does not keep.
    fTemplate = new QPlainTextEdit(group);
    fTemplate->setObjectName(u"memTemplate"_s);
    form->addRow(fTemplate);
    form->addRow(LinkedCheck(group, "cbUTF8Encoding", "Use UTF-8 encoding", "UTF8Encoding"));
    layout->setStretchFactor(group, 1);
}

void TBaseNetworkLogInterfaceConfigForm::DoLoad()
{
    TBaseLogInterfaceConfigForm::DoLoad();
    if (auto* output = dynamic_cast<INetworkLogInterface*>(Object().get()))
        fTemplate->setPlainText(output->GetTemplate());
}

void TBaseNetworkLogInterfaceConfigForm::DoSave()
{
    TBaseLogInterfaceConfigForm::DoSave();
    if (auto* output = dynamic_cast<INetworkLogInterface*>(Object().get())) {
        QString text = fTemplate->toPlainText();
        text.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n').replace(u"\n"_s, u"\r\n"_s);
        output->SetTemplate(text);
    }
}

// ---------------------------------------------------------------------------------------------
// Another instance's item logger over REST

void TRESTLogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TRESTLogInterfaceConfigForm")
        .Description("REST log interface")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IRESTLogInterface>);
}

TRESTLogInterfaceConfigForm::TRESTLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                         IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseLogInterfaceConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* page = FrontPage("tsGeneral", "General");
    QVBoxLayout* layout = new QVBoxLayout(page);
    QFormLayout* form = nullptr;
    QGroupBox* group = Group(page, layout, "gbServer", "REST Server", &form);
    fHost = LinkedEdit(group, "edHost", "Host");
    fPort = LinkedDigits(group, "edPort", "Port");
    fUseSSL = LinkedCheck(group, "cbUseSSL", "Use SSL/HTTPS", "UseSSL");
    fPath = LinkedEdit(group, "edPath", "Path");
    form->addRow(TranslateText("Host name or IP:"), fHost);
    form->addRow(TranslateText("Port:"), fPort);
    form->addRow(fUseSSL);
    form->addRow(TranslateText("Path:"), fPath);
    auto* note = new QLabel(TranslateText("(leave empty to use default path)"), group);
    note->setObjectName(u"lblPathNote"_s);
    form->addRow(QString(), note);

    group = Group(page, layout, "gbAuthentication", "Authentication", &form);
    fUser = LinkedEdit(group, "edUser", "User");
    fPassword = LinkedEdit(group, "edPassword", "Password", true);
    fToken = LinkedEdit(group, "edToken", "Token");
    form->addRow(TranslateText("User:"), fUser);
    form->addRow(TranslateText("Password:"), fPassword);
    auto* orLabel = new QLabel(TranslateText("or"), group);
    orLabel->setObjectName(u"lblOr"_s);
    form->addRow(QString(), orLabel);
    form->addRow(TranslateText("Token:"), fToken);
    fSignIn = new QPushButton(TranslateText("Sign In..."), group);
    fSignIn->setObjectName(u"btnSignIn"_s);
    form->addRow(QString(), fSignIn);
    layout->addStretch(1);
    connect(fSignIn, &QPushButton::clicked, this, [this] { SignInClick(); });
    fSignInPrompt = [this](QString& ioUser, QString& oPassword) {
        TSignInForm dialog(this);
        dialog.SetUser(ioUser);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        ioUser = dialog.User();
        oPassword = dialog.Password();
        return true;
    };
}

QString TRESTLogInterfaceConfigForm::TokenURL() const
{
    QString path = fPath->text().trimmed();
    if (!path.isEmpty() && !path.startsWith(u'/'))
        path.prepend(u'/');
    return (fUseSSL->isChecked() ? u"https://%1:%2%3"_s : u"http://%1:%2%3"_s)
               .arg(fHost->text().trimmed(), fPort->text().trimmed(), path) +
           u"/auth/token"_s;
}

void TRESTLogInterfaceConfigForm::SignInClick()
{
    QString user = fUser->text();
    QString password;
    if (!fSignInPrompt || !fSignInPrompt(user, password))
        return;
    try {
        fToken->setText(RequestRESTToken(Instance(), TokenURL(), user, password));
    } catch (const Exception& e) {
        ShowErrorMessage(e.Message());
    } catch (const std::exception& e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
    }
}

void RegisterLogInterfaceConfigForms(IFactory* iFactory)
{
    if (!iFactory)
        return;
    for (const Ref<IFactoryClass>& form :
         {ConfigFormClass<TBaseLogInterfaceConfigForm>(), ConfigFormClass<TBaseFileLogInterfaceConfigForm>(),
          ConfigFormClass<TFileLogInterfaceConfigForm>(), ConfigFormClass<TXMLLogInterfaceConfigForm>(),
          ConfigFormClass<TDatabaseLogInterfaceConfigForm>(), ConfigFormClass<TEmailLogInterfaceConfigForm>(),
          ConfigFormClass<THTTPLogInterfaceConfigForm>(), ConfigFormClass<TBaseStreamingLogInterfaceConfigForm>(),
          ConfigFormClass<TIcecast2LogInterfaceConfigForm>(), ConfigFormClass<TTuneInLogInterfaceConfigForm>(),
          ConfigFormClass<TRadioplayerLogInterfaceConfigForm>(), ConfigFormClass<TRadioplayer2LogInterfaceConfigForm>(),
          ConfigFormClass<TMediaBroadcastPADLogInterfaceConfigForm>(),
          ConfigFormClass<TPanedaAPILogInterfaceConfigForm>(), ConfigFormClass<TDHDRestLogInterfaceConfigForm>(),
          ConfigFormClass<TBaseNetworkLogInterfaceConfigForm>(), ConfigFormClass<TRESTLogInterfaceConfigForm>()})
        iFactory->RegisterClass(IID_IConfigFormAdapter, form.get(), 0);
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TLogInterfacesConfigPageForm>().get(), 110);
}
