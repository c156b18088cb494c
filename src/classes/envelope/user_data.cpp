/*
 * Loads name and value pairs from XML into a string list as "name=value" lines, and lets a string
 * list call handlers when an update begins or ends. Loading collects the lines first and replaces
 * the content afterwards, inside one update bracket, with the old lines kept for a rollback.
 */
#include "classes/envelope/user_data.h"

#include "classes/xml/sxml.h"

#include <utility>
#include <vector>

void TStringListEx::SetUpdateState(bool iUpdating)
{
    // The base class switches state first, so a handler runs after that.
    TStringList::SetUpdateState(iUpdating);
    if (iUpdating) {
        if (fOnBeginUpdate)
            fOnBeginUpdate(this);
    } else if (fOnEndUpdate) {
        fOnEndUpdate(this);
    }
}

namespace {

bool IsElementNamed(ISXMLNode& iNode, const QString& iName)
{
    return iNode.GetNodeName() == iName;
}

}  // namespace

void TUserDataStringList::LoadFromXML(ISXMLNode* iXML)
{
    // Read everything first: a node that cannot be read must not leave the list half emptied.
    QStringList lines;
    // A null node leaves lines empty, so the list ends up cleared.
    if (iXML) {
        const QString item = QStringLiteral("Item");
        const QString name = QStringLiteral("Name");
        const QString value = QStringLiteral("Value");
        Ref<ISXMLNodeList> children = iXML->GetChildNodes();
        const int count = children->GetCount();
        for (int i = 0; i < count; ++i) {
            Ref<ISXMLNode> child = children->GetItem(i);
            if (!IsElementNamed(*child, item))
                continue;
            Ref<ISXMLNode> nameNode;
            Ref<ISXMLNode> valueNode;
            Ref<ISXMLNodeList> parts = child->GetChildNodes();
            const int partCount = parts->GetCount();
            for (int j = 0; j < partCount; ++j) {
                Ref<ISXMLNode> part = parts->GetItem(j);
                if (IsElementNamed(*part, name))
                    nameNode = part;
                else if (IsElementNamed(*part, value))
                    valueNode = part;
            }
            // Both parts must exist, but only the name must have text: name "a" with an empty
            // value still gives the line "a=".
            if (!nameNode || !valueNode)
                continue;
            const QString nameText = nameNode->GetNodeText();
            if (nameText.isEmpty())
                continue;
            lines.append(nameText + QLatin1Char('=') + valueNode->GetNodeText());
        }
    }

    // A sorted list that fails on duplicates can still refuse a line: then the old lines return.
    std::vector<std::pair<QString, std::uint32_t>> old;
    old.reserve(size_t(Count()));
    for (int i = 0; i < Count(); ++i)
        old.emplace_back(Get(i), GetData(i));
    BeginUpdate();
    try {
        Clear();
        for (const QString& line : lines)
            Add(line);
    } catch (...) {
        // Drops the lines added so far and puts the old ones back with their data. EndUpdate
        // follows on this path too, which keeps the bracket balanced before the exception goes on.
        Clear();
        for (const auto& [text, data] : old)
            Add(text, data);
        EndUpdate();
        throw;
    }
    EndUpdate();
}
