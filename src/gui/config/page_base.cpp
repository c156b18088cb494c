/*
 * Gathers the settings of a page class from its attributes and lets the factory's adapter answer
 * for the class before a page exists. ApplyAttribute fills the class config, ConfigOf hands it
 * out, and TConfigPageFormAdapter reads path, runtime flag and interfaces from it.
 * GetConfigPageAdapters collects the adapters, and CreatePage makes a page through the maker
 * function its adapter was built with.
 */
#include "gui/config/page_base.h"

#include "app/factory/factory.h"

#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

// Sorts one attribute per call by its dynamic type. A later path overwrites an earlier one, so a
// subclass's path wins only if its ancestors' attributes are applied first; the runtime flag is
// only ever turned on, and interfaces pile up.
void TBaseConfigPageFormClassConfig::ApplyAttribute(const TCustomAttribute& A)
{
    TDefaultClassConfig::ApplyAttribute(A);
    if (auto* path = dynamic_cast<const ConfigPathAttribute*>(&A))
        ConfigPath = path->fValue;
    else if (dynamic_cast<const RuntimeConfigPageAttribute*>(&A))
        RuntimeConfigPage = true;
    else if (auto* page = dynamic_cast<const ConfigPageInterfaceAttribute*>(&A))
        PageInterfaces.push_back(page->fValue);
}

void TBaseConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ConfigClass<TBaseConfigPageFormClassConfig>();
}

const TBaseConfigPageFormClassConfig& TBaseConfigPageForm::ConfigOf(const TClassInfo& iClass)
{
    return GetClassConfigAs<TBaseConfigPageFormClassConfig>(iClass);
}

TBaseConfigPageForm::TBaseConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                         TSkinManager* iSkinManager)
    : TBaseInstanceForm(iParent, iInstance, iSkinManager, iParent ? Qt::Widget : Qt::Window), fRuntime(iRuntime)
{
    resize(571, 481);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    fMainPanel = new QWidget(this);
    fMainPanel->setObjectName(u"pnlMain"_s);
    layout->addWidget(fMainPanel);
    // The host's background shows through.
    setAutoFillBackground(false);
}

TBaseConfigPageForm::~TBaseConfigPageForm() = default;

QString TBaseConfigPageForm::GetConfigPath() const
{
    return ConfigOf(GetClassInfo()).ConfigPath;
}

void TBaseConfigPageForm::DoChange()
{
    if (fOnChange)
        fOnChange(this);
}

TConfigPageFormAdapter::TConfigPageFormAdapter(const TClassInfo& iClass, TConfigPageMaker iMaker)
    : TConfigClassAdapter(TBaseConfigPageForm::ConfigOf(iClass)),
      fMaker(iMaker)
{
}

Ref<IInterface> TConfigPageFormAdapter::CreateInstance(IInstanceData*)
{
    // This call carries no parent, runtime flag or skin manager to pass on, so it throws instead
    // of returning an empty reference.
    throw EFactoryError(u"%1 is a configuration page; it is made through its adapter"_s.arg(fConfig.ID));
}

TBaseConfigPageForm* TConfigPageFormAdapter::CreatePage(QWidget* iParent, IInstanceData* iInstance, bool iRuntime,
                                                        TSkinManager* iSkinManager)
{
    // The maker takes the instance before the runtime flag, while page constructors take them the
    // other way round; the lambda in ConfigPageClass swaps them.
    return fMaker(iParent, iInstance, iRuntime, iSkinManager);
}

QString TConfigPageFormAdapter::GetConfigPath() { return fConfig.ConfigPath; }

bool TConfigPageFormAdapter::IsRuntimeConfigPage() { return fConfig.RuntimeConfigPage; }

bool TConfigPageFormAdapter::SupportsPageInterface(const QUuid& iInterface)
{
    return fConfig.PageInterfaces.contains(iInterface);
}

QList<Ref<IConfigPageAdapter>> GetConfigPageAdapters(IInstanceData* iInstance)
{
    QList<Ref<IConfigPageAdapter>> result;
    IFactory* factory = FactoryOf(iInstance);
    if (!factory)
        return result;
    // An entry that does not yield the adapter interface is left out, so callers get no empty
    // references.
    for (const Ref<IFactoryClass>& entry : factory->GetClasses(IID_IConfigPageAdapter))
        if (Ref<IConfigPageAdapter> adapter = QueryRef<IConfigPageAdapter>(entry))
            result.push_back(adapter);
    return result;
}
