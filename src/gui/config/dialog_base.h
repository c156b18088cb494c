#pragma once
// Object configuration dialogs: the modal dialog that edits one configurable object (a remote,
// an output, an action, a plug-in...). A dialog class says which object interfaces it edits with
// SupportsObjectAttribute; a module registers it under IID_IConfigFormAdapter
// (ProvidesFormAttribute with ConfigFormClass<TForm>). Code that configures an object never names
// a dialog: FindConfigFormAdapter picks the best-matching one and ConfigureObjectInteractive
// shows it. The same dialog can be embedded borderless in another form and saved through
// IConfigForm::Save.
//
// Scoring: a class's supported interfaces are those of its own attributes and its ancestors',
// the ancestors' first. The walk stops at the first one the object does not implement (score 0);
// otherwise the score is their number, so a deeper, more specific dialog beats its ancestors.
//
// Every save of a dialog (OK, Apply, IConfigForm::Save) runs inside one update bracket of the
// object, so a running object posts one change message for the whole save. GUI thread only.
#include "classes/model/class_attributes.h"
#include "classes/model/instance_object.h"
#include "gui/config/class_adapter.h"
#include "gui/forms/instance_form.h"

#include <QtCore/QList>
#include <QtCore/QUuid>

#include <functional>

class IInstanceData;
class QEventLoop;
class QHBoxLayout;
class QObject;
class QPushButton;
class TSkinManager;

inline constexpr QUuid IID_IConfigFormAdapter{0x13D2D4D6, 0x1681, 0x4179, 0xBF, 0xF6, 0xA5, 0xAE, 0x1C, 0x0B, 0xAE, 0xF7};
inline constexpr QUuid IID_IConfigForm{0xAADEF5EE, 0xDD1D, 0x4BAD, 0xB1, 0xD4, 0xEC, 0xD6, 0xA4, 0xB1, 0x89, 0x60};

// Whether an object implements one interface.
using TObjectInterfaceCheck = bool (*)(IInterface* iObject);
template <class I>
bool ObjectImplements(IInterface* iObject)
{
    return dynamic_cast<I*>(iObject) != nullptr;
}

// An interface the edited object must implement: Add<SupportsObjectAttribute>(&ObjectImplements<I>).
SENDALON_SINGLE_ATTRIBUTE(SupportsObjectAttribute, TObjectInterfaceCheck);

// The OK, Apply and Cancel buttons of a configuration window ("btnOk", "btnApply", "btnCancel";
// OK the default), added in that order to iRow on iPanel, their clicks calling iOk, iApply and
// iCancel while iContext lives.
struct TOkApplyCancelButtons {
    QPushButton* Ok = nullptr;
    QPushButton* Apply = nullptr;
    QPushButton* Cancel = nullptr;
};
TOkApplyCancelButtons AddOkApplyCancelButtons(QWidget* iPanel, QHBoxLayout* iRow, QObject* iContext,
                                              std::function<void()> iOk, std::function<void()> iApply,
                                              std::function<void()> iCancel);

class TBaseConfigFormClassConfig : public TDefaultClassConfig {
public:
    explicit TBaseConfigFormClassConfig(const TClassInfo& iClass) : TDefaultClassConfig(iClass) {}
    // The ancestors' first.
    QList<TObjectInterfaceCheck> SupportedInterfaces;

    int SupportsObject(IInterface* iObject) const;

protected:
    void ApplyAttribute(const TCustomAttribute& A) override;
};

class IConfigForm {
public:
    virtual bool GetEmbedded() = 0;
    virtual void SwitchEmbedded(bool iValue) = 0;
    // DoSave inside the object's update bracket.
    virtual void Save() = 0;

protected:
    ~IConfigForm() = default;
};

// How a modal run of a dialog ended.
enum class TConfigFormResult { cfrNone, cfrOK, cfrCancel };

class TBaseConfigForm : public TBaseInstanceForm, public IConfigForm {
    SENDALON_ROOT_CLASS(TBaseConfigForm)
public:
    static void DeclareClass(TClassDecl& c);

    // iData: the caller's data, passed through untouched (a list page's settings). The dialog
    // holds a reference to iObject for its lifetime. Call Initialize once the object is
    // complete (CreateConfigForm does).
    TBaseConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                    TSkinManager* iSkinManager = nullptr);
    ~TBaseConfigForm() override;

    // The caption, then DoLoad and AfterLoad.
    void Initialize();

    // The base refuses nothing.
    static bool PreConfigureObject(IInstanceData* iInstance, IInterface* iObject, void* iData) { return true; }

    bool GetEmbedded() override { return fEmbedded; }
    void SwitchEmbedded(bool iValue) override;
    void Save() override;

    // Shows the dialog modally until OK or Cancel closes it.
    TConfigFormResult ShowModal();
    TConfigFormResult Result() const { return fResult; }

    // The buttons' handlers (public so containers and tests can drive them as a click does).
    void OkClick();
    void ApplyClick();
    void CancelClick();

    Ref<IInterface> Object() const { return fObject; }
    void* Data() const { return fData; }
    QWidget* MainPanel() const { return fMainPanel; }
    QWidget* ButtonPanel() const { return fButtonPanel; }
    QPushButton* OkButton() const { return fOkButton; }
    QPushButton* ApplyButton() const { return fApplyButton; }
    QPushButton* CancelButton() const { return fCancelButton; }

    // How a validation error or a failed save is shown (a message box by default).
    void SetErrorDisplay(std::function<void(const QString&)> iShow) { fShowError = std::move(iShow); }

protected:
    // Fills the controls from the object; the base loads the linked controls (LinkToField), which
    // needs an ISerializable object.
    virtual void DoLoad();
    virtual void AfterLoad() {}
    // Writes the controls back; the base saves the linked controls.
    virtual void DoSave();
    virtual void DoCancel() {}
    // An error text and the control to blame; a text without a control does not stop saving.
    virtual void Validate(QString& oError, QWidget*& oControl) {}
    // Validates; on an error brings the control's tab pages to the front, focuses the control,
    // shows the text and refuses.
    virtual void CanSave(bool& ioAllowed);

    void closeEvent(QCloseEvent* iEvent) override;

private:
    void Finish(TConfigFormResult iResult);
    // CanSave, then Save; false when refused or failed (a failure is shown and logged).
    bool TrySave();

    Ref<IInterface> fObject;
    void* const fData;
    bool fEmbedded = false;
    TConfigFormResult fResult = TConfigFormResult::cfrNone;
    QEventLoop* fLoop = nullptr;
    QWidget* fMainPanel;
    QWidget* fButtonPanel;
    QPushButton* fOkButton;
    QPushButton* fApplyButton;
    QPushButton* fCancelButton;
    std::function<void(const QString&)> fShowError;
};

// A dialog of class TForm, initialised (loaded). TForm has the constructor
// (QWidget*, void*, Ref<IInterface>, IInstanceData*, TSkinManager*).
template <class TForm>
TForm* CreateConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                        TSkinManager* iSkinManager = nullptr)
{
    auto* form = new TForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager);
    try {
        form->Initialize();
    } catch (...) {
        delete form;
        throw;
    }
    return form;
}

class IConfigFormAdapter : public virtual IFactoryClass {
public:
    virtual int SupportsObject(IInterface* iObject) = 0;
    // A false answer abandons a new object before its dialog opens.
    virtual bool PreConfigureObject(IInstanceData* iInstance, IInterface* iObject, void* iData) = 0;
    // Shows the dialog modally; true exactly when it closed with OK.
    virtual bool ConfigureObject(IInstanceData* iInstance, IInterface* iObject, void* iData) = 0;
    // The dialog without buttons or border, owned by iOwner; the container saves it through
    // IConfigForm::Save.
    virtual TBaseConfigForm* CreateEmbeddedConfigForm(QWidget* iOwner, IInstanceData* iInstance, void* iData,
                                                      IInterface* iObject) = 0;
};

using TConfigFormMaker = TBaseConfigForm* (*)(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                             IInstanceData* iInstance);
using TPreConfigureProc = bool (*)(IInstanceData* iInstance, IInterface* iObject, void* iData);

class TConfigFormAdapter : public TConfigClassAdapter<IConfigFormAdapter, TBaseConfigFormClassConfig> {
public:
    TConfigFormAdapter(const TClassInfo& iClass, TConfigFormMaker iMaker, TPreConfigureProc iPreConfigure);

    void InitializeClass(IInstanceData*) override {}
    Ref<IInterface> CreateInstance(IInstanceData* iInstance) override;

    int SupportsObject(IInterface* iObject) override;
    bool PreConfigureObject(IInstanceData* iInstance, IInterface* iObject, void* iData) override;
    bool ConfigureObject(IInstanceData* iInstance, IInterface* iObject, void* iData) override;
    TBaseConfigForm* CreateEmbeddedConfigForm(QWidget* iOwner, IInstanceData* iInstance, void* iData,
                                              IInterface* iObject) override;

protected:
    ~TConfigFormAdapter() override = default;

private:
    const TConfigFormMaker fMaker;
    const TPreConfigureProc fPreConfigure;
};

// What ProvidesFormAttribute(IID_IConfigFormAdapter, &ConfigFormClass<TForm>, priority) takes.
template <class TForm>
Ref<IFactoryClass> ConfigFormClass()
{
    static_assert(std::is_base_of_v<TBaseConfigForm, TForm>, "a dialog derives from TBaseConfigForm");
    return Ref<IFactoryClass>(new TConfigFormAdapter(
        TForm::ClassInfo(),
        [](QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance) -> TBaseConfigForm* {
            return CreateConfigForm<TForm>(iOwner, iData, std::move(iObject), iInstance);
        },
        &TForm::PreConfigureObject));
}

// Among the factory's dialogs, in its order, the first with the strictly highest score above 0;
// null when none scores.
Ref<IConfigFormAdapter> FindConfigFormAdapter(IInstanceData* iInstance, IInterface* iObject);
// True without an object or without a matching dialog; otherwise whether the found dialog
// closed with OK.
bool ConfigureObjectInteractive(IInstanceData* iInstance, IInterface* iObject, void* iData = nullptr);
