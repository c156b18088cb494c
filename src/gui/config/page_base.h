#pragma once
// Configuration pages: borderless forms that edit one part of the station's settings. A module
// makes a page known by registering its class with the factory under IID_IConfigPageAdapter
// (ProvidesFormAttribute with ConfigPageClass<TPage>); the class says where it sits in the
// settings tree with ConfigPathAttribute and, with RuntimeConfigPageAttribute, that it may be
// edited while the program runs. Hosts (the control panel, the configuration program) talk to a
// page only through IConfigPage and to its class only through IConfigPageAdapter.
//
// A page loads its values when it is made, from the running objects where those exist and
// otherwise from the configuration store; ApplySettings hands the edits to the running objects,
// SaveSettings writes the store (the host flushes it once afterwards). Pages keep no modified
// flag: every page is applied and saved. GUI thread only.
#include "classes/model/class_attributes.h"
#include "classes/model/instance_object.h"
#include "gui/config/class_adapter.h"
#include "gui/forms/instance_form.h"

#include <QtCore/QList>
#include <QtCore/QUuid>

#include <functional>

class IInstanceData;
class TBaseConfigPageForm;
class TSkinManager;

inline constexpr QUuid IID_IConfigPageAdapter{0x71FD2D00, 0xFE00, 0x4AAD, 0xBE, 0x2D, 0xC0, 0x61, 0xAB, 0x61, 0xF5, 0xF8};
inline constexpr QUuid IID_IConfigPage{0x7CD77EC5, 0x869D, 0x425E, 0x8D, 0x5F, 0xA9, 0x95, 0xB5, 0xED, 0xCD, 0x16};

// The page's place in the tree: untranslated captions joined by one backslash
// ("Audio Settings\General"); hosts translate each component. A subclass's own path replaces
// an inherited one.
SENDALON_SINGLE_ATTRIBUTE(ConfigPathAttribute, QString);
// The page works inside the running program (inherited by subclasses).
class RuntimeConfigPageAttribute : public TCustomAttribute {};
// An interface the page stands for, so a window can ask the control panel to open on the page
// that configures it (any number; subclasses add to their ancestors').
SENDALON_SINGLE_ATTRIBUTE(ConfigPageInterfaceAttribute, QUuid);

using TConfigPageChangeEvent = std::function<void(TBaseConfigPageForm* Sender)>;

// What a host calls on a page. The page belongs to its Qt parent: the interface never frees it.
class IConfigPage {
public:
    virtual void ApplySettings() = 0;
    virtual void SaveSettings() = 0;
    virtual void SetOnChange(TConfigPageChangeEvent iEvent) = 0;
    // The configuration program changed the instance's playlists and players: a page that shows
    // them rebuilds its view, keeping what the user has not saved yet.
    virtual void InstanceChanged() = 0;

protected:
    ~IConfigPage() = default;
};

// The per-class settings of a page class, read once from its attributes.
class TBaseConfigPageFormClassConfig : public TDefaultClassConfig {
public:
    explicit TBaseConfigPageFormClassConfig(const TClassInfo& iClass) : TDefaultClassConfig(iClass) {}
    QString ConfigPath;
    bool RuntimeConfigPage = false;
    QList<QUuid> PageInterfaces;

protected:
    void ApplyAttribute(const TCustomAttribute& A) override;
};

class TBaseConfigPageForm : public TBaseInstanceForm, public IConfigPage {
    SENDALON_ROOT_CLASS(TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);

    // iRuntime: made by the running program's control panel (true) or by the configuration
    // program (false); a page that makes another page inside itself passes its own on.
    TBaseConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance, TSkinManager* iSkinManager = nullptr);
    ~TBaseConfigPageForm() override;

    // Descendants put their controls here.
    QWidget* MainPanel() const { return fMainPanel; }
    bool Runtime() const { return fRuntime; }

    // All three do nothing in the base.
    void ApplySettings() override {}
    void SaveSettings() override {}
    void InstanceChanged() override {}
    void SetOnChange(TConfigPageChangeEvent iEvent) override { fOnChange = std::move(iEvent); }

    QString GetConfigPath() const;
    static const TBaseConfigPageFormClassConfig& ConfigOf(const TClassInfo& iClass);

protected:
    // Tells the host that the page replaced the configuration files on disk (a restored
    // backup); nothing without a handler.
    void DoChange();

private:
    const bool fRuntime;
    QWidget* fMainPanel;
    TConfigPageChangeEvent fOnChange;
};

class IConfigPageAdapter : public virtual IFactoryClass {
public:
    // A new page of the class, owned by iParent.
    virtual TBaseConfigPageForm* CreatePage(QWidget* iParent, IInstanceData* iInstance, bool iRuntime,
                                            TSkinManager* iSkinManager) = 0;
    virtual QString GetConfigPath() = 0;
    virtual bool IsRuntimeConfigPage() = 0;
    // Whether the class stands for iInterface (ConfigPageInterfaceAttribute).
    virtual bool SupportsPageInterface(const QUuid& iInterface) = 0;
};

using TConfigPageMaker = TBaseConfigPageForm* (*)(QWidget* iParent, IInstanceData* iInstance, bool iRuntime,
                                                  TSkinManager* iSkinManager);

// The factory's entry for one page class.
class TConfigPageFormAdapter : public TConfigClassAdapter<IConfigPageAdapter, TBaseConfigPageFormClassConfig> {
public:

    TConfigPageFormAdapter(const TClassInfo& iClass, TConfigPageMaker iMaker);

    void InitializeClass(IInstanceData*) override {}
    // Pages are made through CreatePage.
    Ref<IInterface> CreateInstance(IInstanceData* iInstance) override;

    TBaseConfigPageForm* CreatePage(QWidget* iParent, IInstanceData* iInstance, bool iRuntime,
                                    TSkinManager* iSkinManager) override;
    QString GetConfigPath() override;
    bool IsRuntimeConfigPage() override;
    bool SupportsPageInterface(const QUuid& iInterface) override;

protected:
    ~TConfigPageFormAdapter() override = default;

private:
    const TConfigPageMaker fMaker;
};

// What ProvidesFormAttribute(IID_IConfigPageAdapter, &ConfigPageClass<TPage>, priority) takes.
// TPage has the constructor (QWidget*, bool, IInstanceData*, TSkinManager*).
template <class TPage>
Ref<IFactoryClass> ConfigPageClass()
{
    static_assert(std::is_base_of_v<TBaseConfigPageForm, TPage>, "a page derives from TBaseConfigPageForm");
    return Ref<IFactoryClass>(new TConfigPageFormAdapter(
        TPage::ClassInfo(), [](QWidget* iParent, IInstanceData* iInstance, bool iRuntime, TSkinManager* iSkinManager)
                                -> TBaseConfigPageForm* { return new TPage(iParent, iRuntime, iInstance, iSkinManager); }));
}

// The registered page classes of iInstance's factory, in the factory's order (highest priority
// first, equal priorities in registration order).
QList<Ref<IConfigPageAdapter>> GetConfigPageAdapters(IInstanceData* iInstance);
