// The document-tree and XML forms of the thread-safe string list.
#include "classes/json/document_tree.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"

// ---------------------------------------------------------------------------------------------
// Document tree

void TStringsAdapter::Load(IPersistentStorage* iSource)
{
    // Clearing and filling share one change bracket, so the list reports the whole load as one
    // change. A failure midway is passed on without restoring anything: the old lines are gone and
    // those added so far stay. Lines come back with data value 0, because this form stores text
    // only.
    Change([&] {
        fStrings->Clear();
        // A null source means an empty list here. The return leaves only the lambda, so the
        // bracket is still closed.
        if (!iSource)
            return;
        switch (iSource->GetType()) {
        case ptArray: {
            Ref<IPersistentArray> items = iSource->AsArray();
            const int count = items->GetCount();
            for (int i = 0; i < count; ++i)
                fStrings->Add(items->GetItem(i)->AsString()->GetValue());
            break;
        }
        case ptObject: {
            Ref<IPersistentObject> members = iSource->AsObject();
            for (const QString& name : members->GetNamesArray()) {
                Ref<IPersistentStorage> value = members->GetValue(name);
                // Members that are not strings are passed over, unlike in LoadMap, which asks for
                // each value as a string.
                if (value->GetType() == ptString)
                    SetValueLocked(name, value->AsString()->GetValue());
            }
            break;
        }
        // A source that is neither an array nor an object leaves the list empty.
        default:
            break;
        }
    });
}

Ref<IPersistentStorage> TStringsAdapter::Save()
{
    // The array is built from a copy of the lines, so the list may change meanwhile without
    // disturbing the loop.
    const QStringList lines = ToStringArray();
    Ref<IPersistentArray> items = CreatePersistentArray();
    for (const QString& line : lines)
        items->AddString(line);
    return items;
}

void TStringsAdapter::LoadMap(IPersistentStorage* iSource)
{
    Change([&] {
        fStrings->Clear();
        // Unlike Load, a null source is an error here. The list has been cleared by then and stays
        // empty after the exception.
        if (!iSource)
            throw EPersistentCastError(QStringLiteral("Interface not supported"));
        Ref<IPersistentObject> members = iSource->AsObject();
        // Setting by name instead of adding lets a later value replace an earlier line of the same
        // name, and a name holding "=" fails the load.
        for (const QString& name : members->GetNamesArray())
            SetValueLocked(name, members->GetValue(name)->AsString()->GetValue());
    });
}

Ref<IPersistentObject> TStringsAdapter::SaveMap()
{
    // The mutex is held only while the sorted copy is made; the map is filled without it. Sorting
    // makes the output independent of the order of the lines in the list.
    const QStringList lines = Read([&] { return SortedDistinctLines(); });
    Ref<IPersistentObject> map = CreatePersistentObject();
    for (const QString& line : lines) {
        const QString name = LineName(line);
        // Leaves out lines such as "text" and "=x", which have no name to store a value under.
        // Lines "a=1" and "a=2" differ, so both get here and are set under the same name in sorted
        // order.
        if (!name.isEmpty())
            map->SetString(name, LineValue(line));
    }
    return map;
}

// ---------------------------------------------------------------------------------------------
// XML

void TStringsAdapter::LoadFromXML(ISXMLNode* iXML, const QString& iItemTag)
{
    Change([&] {
        fStrings->Clear();
        if (!iXML)
            return;
        Ref<ISXMLNodeList> children = iXML->GetChildNodes();
        const int count = children->GetCount();
        for (int i = 0; i < count; ++i) {
            Ref<ISXMLNode> child = children->GetItem(i);
            // An empty tag takes every child node; otherwise the name must match exactly,
            // including case.
            if (!iItemTag.isEmpty() && child->GetNodeName() != iItemTag)
                continue;
            fStrings->Add(child->GetNodeText());
        }
    });
}

Ref<ISXMLNode> TStringsAdapter::SaveToXML(ISXMLDocument* iDocument, const QString& iElementName,
                                          const QString& iItemTag)
{
    if (!iDocument)
        throw EStringListError(QStringLiteral("No XML document given"));
    const QStringList lines = ToStringArray();
    // The element is returned without being placed in the document; that is left to the caller.
    Ref<ISXMLNode> element = iDocument->CreateElement(iElementName);
    for (const QString& line : lines)
        element->AppendTextElement(iItemTag, line);
    return element;
}

void TStringsAdapter::LoadMapFromXML(ISXMLNode* iXML, const QString& iItemTag, const QString& iNameTag,
                                     const QString& iValueTag, bool iUseAttributes)
{
    Change([&] {
        fStrings->Clear();
        if (!iXML)
            return;
        Ref<ISXMLNodeList> items = iXML->GetChildNodes();
        const int count = items->GetCount();
        for (int i = 0; i < count; ++i) {
            Ref<ISXMLNode> item = items->GetItem(i);
            // Here an empty tag is no wildcard, unlike in LoadFromXML: the name must always be
            // equal.
            if (item->GetNodeName() != iItemTag)
                continue;
            if (iUseAttributes) {
                const QString name = item->GetAttribute(iNameTag);
                // Tested before the call because SetValueLocked refuses an empty name that comes
                // with a value, which would end the whole load instead of skipping one item.
                if (!name.isEmpty())
                    SetValueLocked(name, item->GetAttribute(iValueTag));
                continue;
            }
            // Each item on its own: what an earlier item held never stands in for a missing
            // name or value element.
            Ref<ISXMLNode> nameElement;
            Ref<ISXMLNode> valueElement;
            Ref<ISXMLNodeList> parts = item->GetChildNodes();
            const int partCount = parts->GetCount();
            for (int j = 0; j < partCount; ++j) {
                Ref<ISXMLNode> part = parts->GetItem(j);
                const QString partName = part->GetNodeName();
                // Two separate tests, so one element serves as both name and value when the two
                // tags are equal. Of several elements with the same tag the last one counts.
                if (partName == iNameTag)
                    nameElement = part;
                if (partName == iValueTag)
                    valueElement = part;
            }
            // An item counts only when both elements are there. A value element that is present
            // but empty passes this test.
            if (!nameElement || !valueElement)
                continue;
            const QString name = nameElement->GetNodeText();
            if (!name.isEmpty())
                SetValueLocked(name, valueElement->GetNodeText());
        }
    });
}

Ref<ISXMLNode> TStringsAdapter::SaveMapAsXML(ISXMLDocument* iDocument, const QString& iNodeName,
                                             const QString& iItemTag, const QString& iNameTag,
                                             const QString& iValueTag, bool iUseAttributes)
{
    if (!iDocument)
        throw EStringListError(QStringLiteral("No XML document given"));
    // Sorted and without repeats, as in SaveMap, and copied under the mutex so that the XML is
    // built without holding it.
    const QStringList lines = Read([&] { return SortedDistinctLines(); });
    Ref<ISXMLNode> node = iDocument->CreateElement(iNodeName);
    for (const QString& line : lines) {
        // The first "=" divides the line: "a=b=c" gives the name "a" and the value "b=c". The
        // result is -1 for a line without "=" and 0 for "=x", so the one test below leaves out
        // both.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;  // no name
        // The name and the value as views of the line, which outlives them: the document copies
        // what it keeps, and a copy of each part made for every item of a long list is wasted.
        const QString name = QString::fromRawData(line.constData(), equals);
        const QString value = QString::fromRawData(line.constData() + equals + 1, line.size() - equals - 1);
        Ref<ISXMLNode> item = iDocument->CreateElement(iItemTag);
        if (iUseAttributes) {
            item->SetAttribute(iNameTag, name);
            item->SetAttribute(iValueTag, value);
        } else {
            item->AppendTextElement(iNameTag, name);
            item->AppendTextElement(iValueTag, value);
        }
        node->AppendChild(item.get());
    }
    return node;
}
