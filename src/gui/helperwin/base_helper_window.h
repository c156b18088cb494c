#pragma once
// Helper windows: free-standing windows that modules offer in the main window's "Windows" menu
// (the skin editor and the like). Each has its own taskbar entry and no owner window, keeps its
// placement under its class ID, names the user task opening it requires, and may say it makes no
// sense for the running instance. Modules register a class with the factory under
// IID_IHelperWindowForm; the main form lists the available ones (AvailableHelperWindows). GUI thread.
#include "classes/enums/enum_types.h"
#include "classes/model/instance_object.h"
#include "gui/forms/instance_form.h"

#include <QtCore/QList>
#include <QtCore/QUuid>

#include <functional>

class IFactory;
class TBaseHelperWindowForm;

// The factory key of helper-window classes and the interface of their adapters.
inline constexpr QUuid IID_IHelperWindowForm{0x933D9117, 0x1F02, 0x48E6, 0xA3, 0xEA, 0x80, 0x46, 0x80, 0x09, 0xE3, 0x09};
inline constexpr QUuid IID_IHelperFormAdapter{0x7BB8A707, 0x538E, 0x4576, 0xBA, 0x76, 0xA0, 0xCB, 0x7D, 0x38, 0x32, 0x3E};

// What a helper-window class declares of itself.
struct THelperWindowClassConfig {
    QString ID;           // also the section of part "position" its placement is kept in
    QString Description;  // the menu entry
    SendalonTypes::TUserTask UserTask = SendalonTypes::utNone;
    // Whether the window makes sense for the instance; always when not set.
    std::function<bool(IInstanceData*)> IsAvailable;
    // A new window of the class.
    std::function<TBaseHelperWindowForm*(IInstanceData*, TSkinManager*)> Create;
};

class IHelperFormAdapter : public virtual IFactoryClass {
public:
    virtual bool IsAvailable(IInstanceData* iInstance) = 0;
    // The task the main form requires (RequireUserTask) before it shows the window.
    virtual SendalonTypes::TUserTask GetUserTask() = 0;
    // The window, owned by the caller (it has no owner window).
    virtual TBaseHelperWindowForm* CreateForm(IInstanceData* iInstance, TSkinManager* iSkinManager) = 0;
};

class TBaseHelperWindowFormAdapter : public TInterfacedObject, public virtual IHelperFormAdapter {
public:
    explicit TBaseHelperWindowFormAdapter(THelperWindowClassConfig iConfig) : fConfig(std::move(iConfig)) { }

    QString GetClassID() override { return fConfig.ID; }
    QString GetClassDescription() override { return fConfig.Description; }
    QString GetClassTypeDescription() override;
    QString GetClassCategory() override { return {}; }
    std::int32_t GetClassPriority() override { return 0; }
    QString GetClassColor() override { return {}; }
    bool SupportsClassID(const QString& iID) override { return iID == fConfig.ID; }
    void InitializeClass(IInstanceData*) override { }
    // Windows are not instance objects: CreateForm makes them.
    Ref<IInterface> CreateInstance(IInstanceData* iInstance) override;

    bool IsAvailable(IInstanceData* iInstance) override;
    SendalonTypes::TUserTask GetUserTask() override { return fConfig.UserTask; }
    TBaseHelperWindowForm* CreateForm(IInstanceData* iInstance, TSkinManager* iSkinManager) override;

protected:
    ~TBaseHelperWindowFormAdapter() override = default;

private:
    const THelperWindowClassConfig fConfig;
};

class TBaseHelperWindowForm : public TBaseInstanceForm {
public:
    TBaseHelperWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager, QString iClassID);

    QString ClassID() const { return fClassID; }
    // Placement under the class ID; not maximised by default.
    QString GetPreferencesSection() const override { return fClassID; }

private:
    const QString fClassID;
};

// The registered helper windows that are available for iInstance, in registration order: the
// entries of the "Windows" menu.
QList<Ref<IHelperFormAdapter>> AvailableHelperWindows(IFactory* iFactory, IInstanceData* iInstance);
