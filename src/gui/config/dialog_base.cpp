/*
 * Runs the dialog that edits one object and finds the dialog class that fits an object.
 * ConfigureObjectInteractive takes the best-scoring adapter, which makes a loaded form and waits
 * in ShowModal's nested event loop until Finish or closeEvent quits it. OK and Apply both go
 * through TrySave, where CanSave validates and Save then wraps DoSave in the object's update
 * bracket. The outcome travels in fResult, which ShowModal resets and closeEvent checks so that a
 * dialog already finished is not cancelled again.
 */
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
    // A null object ends up here too, since a dynamic_cast of null gives null, so loading or
    // saving a form without an object throws.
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

// A dialog that lists two interfaces scores 2 for an object with both and 0 for an object with
// only one of them. A dialog that lists none scores 0, so FindConfigFormAdapter does not choose
// it.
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

TOkApplyCancelButtons AddOkApplyCancelButtons(QWidget* iPanel, QHBoxLayout* iRow, QObject* iContext,
                                              std::function<void()> iOk, std::function<void()> iApply,
                                              std::function<void()> iCancel)
{
    TOkApplyCancelButtons row;
    row.Ok = new QPushButton(TranslateText("OK"), iPanel);
    row.Ok->setObjectName(u"btnOk"_s);
    row.Ok->setDefault(true);
    row.Apply = new QPushButton(TranslateText("Apply"), iPanel);
    row.Apply->setObjectName(u"btnApply"_s);
    row.Cancel = new QPushButton(TranslateText("Cancel"), iPanel);
    row.Cancel->setObjectName(u"btnCancel"_s);
    iRow->addWidget(row.Ok);
    iRow->addWidget(row.Apply);
    iRow->addWidget(row.Cancel);
    QObject::connect(row.Ok, &QPushButton::clicked, iContext, std::move(iOk));
    QObject::connect(row.Apply, &QPushButton::clicked, iContext, std::move(iApply));
    QObject::connect(row.Cancel, &QPushButton::clicked, iContext, std::move(iCancel));
    return row;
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
    const TOkApplyCancelButtons row = AddOkApplyCancelButtons(
        fButtonPanel, buttons, this, [this] { OkClick(); }, [this] { ApplyClick(); }, [this] { CancelClick(); });
    fOkButton = row.Ok;
    fApplyButton = row.Apply;
    fCancelButton = row.Cancel;
    layout->addWidget(fButtonPanel);
}

TBaseConfigForm::~TBaseConfigForm()
{
    if (fLoop)
        fLoop->quit();
}

void TBaseConfigForm::Initialize()
{
    // Loading is a step of its own because virtual calls made in the base constructor would not
    // reach a derived DoLoad or AfterLoad. A caption that the derived constructor has set is kept,
    // as only an empty one is filled in.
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
        // QTabWidget keeps its pages in an inner stacked widget, so the tab widget is the
        // grandparent of a page, not its parent. Walking all the way up also handles nested tabs:
        // the inner page is selected first, then the outer page that contains it.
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
    // EndUpdate must follow on both paths, or a failed save would leave the object inside its
    // update bracket. The exception is passed on: TrySave reports it for the buttons, while a
    // container calling Save directly has to handle it. Such a direct call also skips CanSave, so
    // nothing is validated here.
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
    // Changing the window flags makes Qt hide the widget, so a form that was visible has to be
    // shown again afterwards.
    setWindowFlags(iValue ? Qt::Widget : Qt::Dialog);
    setAutoFillBackground(!iValue);
}

bool TBaseConfigForm::TrySave()
{
    // A refusal (ESilentAbort) keeps the dialog open silently; any other failure is shown and
    // logged and keeps it open too, so the operator can correct or cancel.
    try {
        // CanSave only ever sets this to false, so it has to start as true.
        bool allowed = true;
        CanSave(allowed);
        if (!allowed)
            return false;
        Save();
        return true;
    } catch (const ESilentAbort&) {
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        GuiLogError(u"%1: %2"_s.arg(windowTitle(), message));
        if (fShowError)
            fShowError(message);
        else
            ShowErrorMessage(message);
    }
    return false;
}

void TBaseConfigForm::OkClick()
{
    if (TrySave())
        Finish(TConfigFormResult::cfrOK);
}

// The outcome is dropped because the dialog stays open whether or not the save worked.
void TBaseConfigForm::ApplyClick() { TrySave(); }

void TBaseConfigForm::CancelClick()
{
    // Finish stands outside the guarded call, so the dialog closes even when DoCancel fails.
    GuiGuarded("Configuration dialog cancel", [this] { DoCancel(); });
    Finish(TConfigFormResult::cfrCancel);
}

void TBaseConfigForm::Finish(TConfigFormResult iResult)
{
    fResult = iResult;
    // An embedded form only records the result; its container decides when it disappears.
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
    // The reset lets one form be run several times, and closeEvent needs cfrNone to recognise a
    // run still in progress.
    fResult = TConfigFormResult::cfrNone;
    setWindowModality(Qt::ApplicationModal);
    show();
    QEventLoop loop;
    fLoop = &loop;
    loop.exec(QEventLoop::DialogExec);
    fLoop = nullptr;
    // The loop can also end without Finish, for example when the application quits. The window is
    // then still visible and the result stays cfrNone, which ConfigureObject does not take as OK.
    hide();
    return fResult;
}

TConfigFormAdapter::TConfigFormAdapter(const TClassInfo& iClass, TConfigFormMaker iMaker,
                                       TPreConfigureProc iPreConfigure)
    : TConfigClassAdapter(GetClassConfigAs<TBaseConfigFormClassConfig>(iClass)), fMaker(iMaker), fPreConfigure(iPreConfigure)
{
}

Ref<IInterface> TConfigFormAdapter::CreateInstance(IInstanceData*)
{
    // The factory's general creation call brings no object to edit, which the form maker needs, so
    // this route is refused.
    throw EFactoryError(u"%1 is a configuration dialog; it is made through its adapter"_s.arg(fConfig.ID));
}

int TConfigFormAdapter::SupportsObject(IInterface* iObject) { return fConfig.SupportsObject(iObject); }

bool TConfigFormAdapter::PreConfigureObject(IInstanceData* iInstance, IInterface* iObject, void* iData)
{
    // A class without a hook accepts the object.
    return fPreConfigure ? fPreConfigure(iInstance, iObject, iData) : true;
}

bool TConfigFormAdapter::ConfigureObject(IInstanceData* iInstance, IInterface* iObject, void* iData)
{
    // The form gets no parent, so the unique_ptr alone deletes it, also when ShowModal throws.
    // Apply followed by Cancel returns false although the object has already been changed.
    std::unique_ptr<TBaseConfigForm> form(fMaker(nullptr, iData, Ref<IInterface>(iObject), iInstance));
    return form->ShowModal() == TConfigFormResult::cfrOK;
}

TBaseConfigForm* TConfigFormAdapter::CreateEmbeddedConfigForm(QWidget* iOwner, IInstanceData* iInstance, void* iData,
                                                              IInterface* iObject)
{
    TBaseConfigForm* form = fMaker(iOwner, iData, Ref<IInterface>(iObject), iInstance);
    // The maker returns a form that is already loaded but still has dialog flags and buttons; this
    // turns it into a plain child widget before the container gets it.
    form->SwitchEmbedded(true);
    return form;
}

Ref<IConfigFormAdapter> FindConfigFormAdapter(IInstanceData* iInstance, IInterface* iObject)
{
    IFactory* factory = FactoryOf(iInstance);
    if (!factory || !iObject)
        return {};
    Ref<IConfigFormAdapter> best;
    // Starting at 0 rules out adapters that do not match. Scores of 1, 3, 3 and 2 choose the
    // second adapter.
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
    // PreConfigureObject is not called on this path, so a caller that wants the check has to ask
    // the adapter itself.
    Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(iInstance, iObject);
    if (!adapter)
        return true;
    return adapter->ConfigureObject(iInstance, iObject, iData);
}
