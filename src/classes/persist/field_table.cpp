/*
 * Builds a class's field table in two walks from the class up to its root. The first collects the
 * declared fields and indexes them by key; the second replaces integer defaults that a class on
 * the line gives anew. The walks stay separate because an override usually sits below the class
 * that declares its field, so the field is not yet in the table when the first walk passes the
 * override.
 */
#include "classes/persist/field_table.h"

#include <QSet>

TFieldTable BuildFieldTable(const TClassInfo& iClass)
{
    TFieldTable table;
    // Own fields first, then the parent's, up to the root.
    for (const TClassInfo* info = &iClass; info; info = info->Parent()) {
        for (const TAttributePtr& attribute : info->OwnAttributes()) {
            auto* fields = dynamic_cast<const PersistentFieldsAttribute*>(attribute.get());
            if (!fields)
                continue;
            const TClassInfo& declaring = fields->fClass();
            if (&declaring != info)
                throw EFieldTableError(QStringLiteral("%1 declares the persistent fields of %2")
                                           .arg(info->Name(), declaring.Name()));
            for (TFieldInfo& field : fields->fDeclare()) {
                // The check spans the whole line, so a class cannot redeclare a key of its
                // ancestor; a new integer default goes through FieldDefaultAttribute instead.
                if (table.Fields.contains(field.Key))
                    throw EFieldTableError(QStringLiteral("Duplicate persistent field \"%1\" in %2")
                                               .arg(field.Key, iClass.Name()));
                // A successful lookup stores the ordinal through its last argument; a failed one
                // is set to -1 here.
                if (field.Kind == TPersistentKind::Enum && !RttiEnumTryFromKey(field.EnumType, field.DefaultText, true, field.DefaultOrdinal))
                    field.DefaultOrdinal = -1;
                // The size before the push is the new entry's position, and the key must be read
                // before the field is moved away.
                table.Fields.insert(field.Key, int(table.OrderedFields.size()));
                table.OrderedFields.push_back(std::move(field));
            }
        }
    }
    // Defaults given again by a class below the declaring one; the nearest class's wins.
    QSet<QString> overridden;
    for (const TClassInfo* info = &iClass; info; info = info->Parent()) {
        for (const TAttributePtr& attribute : info->OwnAttributes()) {
            auto* given = dynamic_cast<const FieldDefaultAttribute*>(attribute.get());
            // Walking upwards, the first override met for a key stays: with 2008 declared at the
            // root, 9000 in its child and 9500 in the grandchild, the grandchild's table gets 9500
            // and the child's 9000.
            if (!given || overridden.contains(given->fKey))
                continue;
            const auto found = table.Fields.constFind(given->fKey);
            // The end test must come first, since the second operand dereferences the iterator.
            if (found == table.Fields.constEnd()
                || table.OrderedFields[std::size_t(*found)].Kind != TPersistentKind::Integer)
                throw EFieldTableError(QStringLiteral("%1 gives a default to \"%2\", which is no integer field of %3")
                                           .arg(info->Name(), given->fKey, iClass.Name()));
            table.OrderedFields[std::size_t(*found)].DefaultInteger = given->fValue;
            overridden.insert(given->fKey);
        }
    }
    return table;
}
