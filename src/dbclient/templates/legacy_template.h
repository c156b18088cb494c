#pragma once
// Hour templates of libraries older than version 17 kept their items in two tables of their own
// (templateitems and templateitem_attributes), one random item from a folder per row. The step
// of the schema upgrade that drops those tables asks for each template's document first; this
// is where the library client builds it, as an hour template of the model made through the
// instance's factory and written in the model's own stored form, so that the converted template
// reads back like one saved by the editor.
#include "db/schema/db_upgrade.h"
#include "dbclient/templates/db_template.h"

class IFactory;

// The template iTemplate of the old tables as an hour template: ID the row number as text, name
// and description of the row, then per item row (in position order) a "Random" item with the
// row's folder (empty for none) and item type (pitUnknown for a key no type has) and the
// attribute rows of its position as its attribute filter. "Invalid ID: %d" when no row has the
// number.
Ref<IDBTemplate> ReadLegacyTemplate(IFactory* iFactory, ISQLConnection* iConnection, int iTemplate);

// The same template as the XML text the templates table keeps.
QString ConvertLegacyTemplate(IFactory* iFactory, ISQLConnection* iConnection, int iTemplate);

// Gives the upgrade's callbacks this converter, the factory held for as long as they are.
// Returns ioCallbacks, so that a caller can fill and pass them in one expression.
TDBUpgradeCallbacks& UseLegacyTemplateConverter(TDBUpgradeCallbacks& ioCallbacks, IFactory* iFactory);
