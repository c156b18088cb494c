#pragma once
// The icons of an enumeration, one per value in ordinal order, so a value's ordinal is its image
// index: icon k is the collection's "<category>\<key k>" (both lower case) at the given size. A
// value without an icon in the collection gets an empty icon at its place, so the indexes still
// line up. GUI thread.
#include "classes/enums/enum_conv.h"
#include "gui/icons/svg_cache.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>

// The key names of the list's entries (lower case), in ordinal order.
template <class T>
QStringList EnumImageNames()
{
    QStringList names;
    for (int i = 0; i < EnumValueCount<T>; ++i)
        names << TEnum<T>::ToKey(T(i)).toLower();
    return names;
}

template <class T>
QList<QIcon> CreateEnumImageList(int iSize, const QString& iCategory)
{
    TSVGCache& cache = TSVGCache::Global();
    const QString category = iCategory.toLower();
    QList<QIcon> icons;
    for (const QString& name : EnumImageNames<T>())
        icons << (cache.Contains(category, name) ? QIcon(QPixmap::fromImage(cache.GetSVG(category, name, false, iSize)))
                                                 : QIcon());
    return icons;
}
