#include "gui/config/dialog_base.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/update_object.h"
#include "classes/persist/serializable.h"
#include "gui/dialogs/dialogs.h"
#include "gui/skins/gui_log.h"
#include "gui/toolbox/gui_tools.h"

#include <QtCore/QEventLoop>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

ISerializable* SerializableOf(IInterface* iObject)
{
    auto* serializable = dynamic_cast<ISerializable*>(iObject);
    if (!serializable)
        throw Exception(u"Invalid class typecast: the configured object is not serializable"_s);
    return serializable;
}

}  // namespace

void TBaseConfigFormClassConfig::ApplyAttribute(const TCustomAttribute& A)
{
    TDefaultClassConfig::ApplyAttribute(A);
    if (auto* supports = dynamic_cast<const SupportsObjectAttribute*>(&A))
        SupportedInterfaces.push_back(supports->fValue);
}

int TBaseConfigFormClassConfig::SupportsObject(IInterface* iObject) const
{
    if (!iObject)
        return 0;
    int score = 0;
    for (TObjectInterfaceCheck implements : SupportedInterfaces) {
        if (!implements(iObject))
            return 0;
        ++score;
    }
    return score;
}

void TBaseConfigForm::DeclareClass(TClassDecl& c)
{
    c.ConfigClass<TBaseConfigFormClassConfig>();
}

TBaseConfigForm::TBaseConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                 TSkinManager* iSkinManager)
    : TBaseInstanceForm(iOwner, iInstance, iSkinManager, Qt::Dialog), fObject(std::move(iObject)), fData(iData)
{
    resize(469, 551);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    fMainPanel = new QWidget(this);
    fMainPanel->setObjectName(u"pnlMain"_s);
    layout->addWidget(fMainPanel, 1);
    fButtonPanel = new QWidget(this);
    fButtonPanel->setObjectName(u"pnlButtons"_s);
    fButtonPanel->setFixedHeight(41);
    auto* buttons = new QHBoxLayout(fButtonPanel);
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->addStretch(1);
    fOkButton = new QPushButton(TranslateText("OK"), fButtonPanel);
    fOkButton->setObjectName(u"btnOk"_s);
    fOkButton->setDefault(true);
    fApplyButton = new QPushButton(TranslateText("Apply"), fButtonPanel);
    fApplyButton->setObjectName(u"btnApply"_s);
    fCancelButton = new QPushButton(TranslateText("Cancel"), fButtonPanel);
    fCancelButton->setObjectName(u"btnCancel"_s);
    buttons->addWidget(fOkButton);
    buttons->addWidget(fApplyButton);
    buttons->addWidget(fCancelButton);
    layout->addWidget(fButtonPanel);
    QObject::connect(fOkButton, &QPushButton::clicked, this, [this] { OkClick(); });
    QObject::connect(fApplyButton, &QPushButton::clicked, this, [this] { ApplyClick(); });
    QObject::connect(fCancelButton, &QPushButton::clicked, this, [this] { CancelClick(); });
}

TBaseConfigForm::~TBaseConfigForm()
{
    if (fLoop)
        fLoop->quit();
}

void TBaseConfigForm::Initialize()
{
    auto* updateObject = dynamic_cast<IUpdateObject*>(fObject.get());
    if (windowTitle().isEmpty() && updateObject)
        setWindowTitle(updateObject->GetObjectClassDescription());
    DoLoad();
    AfterLoad();
}

void TBaseConfigForm::DoLoad()
{
    LoadLinkedControls(this, SerializableOf(fObject.get()));
    auto* updateObject = dynamic_cast<IUpdateObject*>(fObject.get());
    if (windowTitle().isEmpty() && updateObject)
        setWindowTitle(TranslateText("Configure %s").replace(u"%s"_s, updateObject->GetObjectClassDescription()));
}

void TBaseConfigForm::DoSave()
{
    SaveLinkedControls(this, SerializableOf(fObject.get()));
}

void TBaseConfigForm::CanSave(bool& ioAllowed)
{
    QString error;
    QWidget* control = nullptr;
    Validate(error, control);
    if (error.isEmpty() || !control)
        return;
    // Every tab page between the control and the dialog comes to the front.
    for (QWidget* widget = control; widget && widget != this; widget = widget->parentWidget()) {
        QWidget* stack = widget->parentWidget();
        if (auto* tabs = qobject_cast<QTabWidget*>(stack ? stack->parentWidget() : nullptr)) {
            const int index = tabs->indexOf(widget);
            if (index >= 0)
                tabs->setCurrentIndex(index);
        }
    }
    control->setFocus();
    if (fShowError)
        fShowError(error);
    else
        ShowErrorMessage(error);
    ioAllowed = false;
}

void TBaseConfigForm::Save()
{
    auto* updateObject = dynamic_cast<IUpdateObject*>(fObject.get());
    if (!updateObject) {
        DoSave();
        return;
    }
    updateObject->BeginUpdate();
    try {
        DoSave();
    } catch (...) {
        updateObject->EndUpdate();
        throw;
    }
    updateObject->EndUpdate();
}

void TBaseConfigForm::SwitchEmbedded(bool iValue)
{
    fEmbedded = iValue;
    fButtonPanel->setVisible(!iValue);
    setWindowFlags(iValue ? Qt::Widget : Qt::Dialog);
    setAutoFillBackground(!iValue);
}

void TBaseConfigForm::OkClick()
{
    // A refusal (ESilentAbort) keeps the dialog open silently; any other failure is shown and
    // logged and keeps it open too, so the operator can correct or cancel.
    bool saved = false;
    try {
        bool allowed = true;
        CanSave(allowed);
        if (!allowed)
            return;
        Save();
        saved = true;
    } catch (const ESilentAbort&) {
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        GuiLogError(u"%1: %2"_s.arg(windowTitle(), message));
        if (fShowError)
            fShowError(message);
        else
            ShowErrorMessage(message);
    }
    if (saved)
        Finish(TConfigFormResult::cfrOK);
}

void TBaseConfigForm::ApplyClick()
{
    try {
        bool allowed = true;
        CanSave(allowed);
        if (allowed)
            Save();
    } catch (const ESilentAbort&) {
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        GuiLogError(u"%1: %2"_s.arg(windowTitle(), message));
        if (fShowError)
            fShowError(message);
        else
            ShowErrorMessage(message);
    }
}

void TBaseConfigForm::CancelClick()
{
    GuiGuarded("Configuration dialog cancel", [this] { DoCancel(); });
    Finish(TConfigFormResult::cfrCancel);
}

void TBaseConfigForm::Finish(TConfigFormResult iResult)
{
    fResult = iResult;
    if (fEmbedded)
        return;
    hide();
    if (fLoop)
        fLoop->quit();
}

void TBaseConfigForm::closeEvent(QCloseEvent* iEvent)
{
    // The close box is Cancel.
    if (fResult == TConfigFormResult::cfrNone && fLoop) {
        GuiGuarded("Configuration dialog cancel", [this] { DoCancel(); });
        fResult = TConfigFormResult::cfrCancel;
        fLoop->quit();
    }
    TBaseInstanceForm::closeEvent(iEvent);
}

TConfigFormResult TBaseConfigForm::ShowModal()
{
    fResult = TConfigFormResult::cfrNone;
    setWindowModality(Qt::ApplicationModal);
    show();
    QEventLoop loop;
    fLoop = &loop;
    loop.exec(QEventLoop::DialogExec);
    fLoop = nullptr;
    hide();
    return fResult;
}

TConfigFormAdapter::TConfigFormAdapter(const TClassInfo& iClass, TConfigFormMaker iMaker,
                                       TPreConfigureProc iPreConfigure)
    : fConfig(GetClassConfigAs<TBaseConfigFormClassConfig>(iClass)), fMaker(iMaker), fPreConfigure(iPreConfigure)
{
}

Ref<IInterface> TConfigFormAdapter::CreateInstance(IInstanceData*)
{
    throw EFactoryError(u"%1 is a configuration dialog; it is made through its adapter"_s.arg(fConfig.ID));
}

int TConfigFormAdapter::SupportsObject(IInterface* iObject) { return fConfig.SupportsObject(iObject); }

bool TConfigFormAdapter::PreConfigureObject(IInstanceData* iInstance, IInterface* iObject, void* iData)
{
    return fPreConfigure ? fPreConfigure(iInstance, iObject, iData) : true;
}

bool TConfigFormAdapter::ConfigureObject(IInstanceData* iInstance, IInterface* iObject, void* iData)
{
    std::unique_ptr<TBaseConfigForm> form(fMaker(nullptr, iData, Ref<IInterface>(iObject), iInstance));
    return form->ShowModal() == TConfigFormResult::cfrOK;
}

TBaseConfigForm* TConfigFormAdapter::CreateEmbeddedConfigForm(QWidget* iOwner, IInstanceData* iInstance, void* iData,
                                                              IInterface* iObject)
{
    TBaseConfigForm* form = fMaker(iOwner, iData, Ref<IInterface>(iObject), iInstance);
    form->SwitchEmbedded(true);
    return form;
}

Ref<IConfigFormAdapter> FindConfigFormAdapter(IInstanceData* iInstance, IInterface* iObject)
{
    IFactory* factory = FactoryOf(iInstance);
    if (!factory || !iObject)
        return {};
    Ref<IConfigFormAdapter> best;
    int bestScore = 0;
    for (const Ref<IFactoryClass>& entry : factory->GetClasses(IID_IConfigFormAdapter)) {
        Ref<IConfigFormAdapter> adapter = QueryRef<IConfigFormAdapter>(entry);
        if (!adapter)
            continue;
        // Strictly higher: among equal scores the one earlier in the factory's order stays.
        const int score = adapter->SupportsObject(iObject);
        if (score > bestScore) {
            bestScore = score;
            best = adapter;
        }
    }
    return best;
}

bool ConfigureObjectInteractive(IInstanceData* iInstance, IInterface* iObject, void* iData)
{
    if (!iObject)
        return true;
    Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(iInstance, iObject);
    if (!adapter)
        return true;
    return adapter->ConfigureObject(iInstance, iObject, iData);
}
