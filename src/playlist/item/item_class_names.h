#pragma once
// How stored items name their class. Inline: the playlist and the factory read item elements
// without the item classes themselves.
#include "classes/xml/sxml.h"

#include <QtCore/QString>

#include <array>

// The class ID an older file's class name stands for: the former per-format file classes
// ("MP3File", "MP2File", "OggFile", "WAVFile", "FLACFile", "NetworkFile") became "File".
// Compared exactly; any other name comes back unchanged.
inline QString TranslateLegacyItemClassName(const QString& iClassName)
{
    static const std::array<QString, 6> kFormerFileClasses{
        QStringLiteral("MP3File"),  QStringLiteral("MP2File"),  QStringLiteral("OggFile"),
        QStringLiteral("WAVFile"), QStringLiteral("FLACFile"), QStringLiteral("NetworkFile")};
    for (const QString& former : kFormerFileClasses)
        if (iClassName == former)
            return QStringLiteral("File");
    return iClassName;
}

// The class name a stored item element gives: its attribute "Class" when the element is named
// "PlaylistItem", else the element's own name. Empty for a null node.
inline QString ItemClassNameFromXML(ISXMLNode* iNode)
{
    if (!iNode)
        return {};
    const QString name = iNode->GetNodeName();
    return name == QLatin1String("PlaylistItem") ? iNode->GetAttribute(QStringLiteral("Class")) : name;
}
