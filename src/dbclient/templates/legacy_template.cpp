/*
 * Rebuilds one template from the old tables as a model object and hands it on as XML text.
 * ReadLegacyTemplate runs the queries and fills the object, ConvertLegacyTemplate serialises what
 * it returns, and UseLegacyTemplateConverter wraps both in a callback that already carries the
 * factory, so the upgrade passes in just a connection and a number. Problems found here are thrown
 * as exceptions, so no half-filled template is returned.
 */
#include "dbclient/templates/legacy_template.h"

#include "app/factory/factory.h"
#include "classes/model/update_object.h"
#include "classes/xml/strings.h"

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

Ref<IDBTemplate> ReadLegacyTemplate(IFactory* iFactory, ISQLConnection* iConnection, int iTemplate)
{
    Ref<IDBTemplate> result = QueryRef<IDBTemplate>(iFactory->CreateObject(IID_IDBTemplate, 0));
    if (!result)
        throw Exception(u"The factory made no hour template"_s);
    TUpdateScope<IDBTemplate> update(*result);

    Ref<ISQLPreparedStatement> head
        = iConnection->PrepareStatement(u"SELECT name, description FROM templates WHERE idx=:idx"_s);
    head->SetIntByName(u"idx"_s, iTemplate);
    Ref<ISQLResultSet> row = head->ExecuteQueryPrepared();
    if (!row->Next())
        throw Exception(u"Invalid ID: %1"_s.arg(iTemplate));
    result->SetID(QString::number(iTemplate));
    result->SetName(row->GetString(1));
    result->SetDescription(row->GetString(2));

    Ref<ISQLPreparedStatement> items = iConnection->PrepareStatement(
        u"SELECT folder, itemtype, pos FROM templateitems WHERE template=:template ORDER BY pos"_s);
    items->SetIntByName(u"template"_s, iTemplate);
    // Prepared once outside the loop and executed again for each item row with that row's position
    // bound.
    Ref<ISQLPreparedStatement> attributes = iConnection->PrepareStatement(
        u"SELECT name, value FROM templateitem_attributes WHERE template=:template AND pos=:pos ORDER BY name"_s);
    Ref<ISQLResultSet> itemRows = items->ExecuteQueryPrepared();
    while (itemRows->Next()) {
        Ref<IRandomDBTemplateItem> item
            = QueryRef<IRandomDBTemplateItem>(iFactory->CreateObjectByClassID(IID_IDBTemplateItem, u"Random"_s));
        if (!item)
            throw Exception(u"The factory made no random template item"_s);
        item->SetFolder(itemRows->GetString(1));
        item->SetItemType(TEnum<TPlaylistItemType>::FromKey(itemRows->GetString(2), pitUnknown, true));
        attributes->SetIntByName(u"template"_s, iTemplate);
        attributes->SetIntByName(u"pos"_s, itemRows->GetInt(3));
        Ref<ISQLResultSet> attributeRows = attributes->ExecuteQueryPrepared();
        Ref<IStrings> filter = item->GetAttributes();
        while (attributeRows->Next())
            filter->SetValue(attributeRows->GetString(1), attributeRows->GetString(2));
        // Positions serve for ordering and for finding the attributes and are not stored in the
        // item: rows at 2, 5 and 9 are simply added as three items in that order.
        result->Add(item.get());
    }
    return result;
}

QString ConvertLegacyTemplate(IFactory* iFactory, ISQLConnection* iConnection, int iTemplate)
{
    return ReadLegacyTemplate(iFactory, iConnection, iTemplate)->GetXML(false);
}

TDBUpgradeCallbacks& UseLegacyTemplateConverter(TDBUpgradeCallbacks& ioCallbacks, IFactory* iFactory)
{
    // The lambda owns a reference because it can run long after this function has returned; a
    // plain pointer could dangle by then.
    ioCallbacks.ConvertLegacyTemplate
        = [factory = Ref<IFactory>(iFactory)](ISQLConnection* iConnection, int iTemplate) {
              return ConvertLegacyTemplate(factory.get(), iConnection, iTemplate);
          };
    return ioCallbacks;
}
