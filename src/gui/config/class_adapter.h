#pragma once
// The factory's questions about a page or dialog class, answered from its class configuration.
// The page and dialog adapters' interfaces extend IFactoryClass virtually, so they cannot take
// the instance objects' adapter base; this one answers the same from the same fields.
#include "classes/model/instance_object.h"

template <class TAdapterInterface, class TClassConfig>
class TConfigClassAdapter : public TInterfacedObject, public virtual TAdapterInterface {
public:
    QString GetClassID() override { return fConfig.ID; }
    QString GetClassDescription() override { return fConfig.Description; }
    QString GetClassTypeDescription() override { return fConfig.TypeDescription; }
    QString GetClassCategory() override { return fConfig.Category; }
    std::int32_t GetClassPriority() override { return fConfig.Priority; }
    QString GetClassColor() override { return fConfig.Color; }
    bool SupportsClassID(const QString& iID) override { return fConfig.SupportsClassID(iID); }

protected:
    explicit TConfigClassAdapter(const TClassConfig& iConfig) : fConfig(iConfig) {}
    ~TConfigClassAdapter() override = default;

    const TClassConfig& fConfig;
};
