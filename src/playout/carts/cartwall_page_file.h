#pragma once
// The cartwall page file (".qcp") and the legacy cart set (".qvc").
//
// A page file is the XML form of the page object (element "CartwallPage" with "Caption",
// "CartwallItems" and "Sequence"), of its carts and of their triggers, as their persistent fields
// declare it; this unit writes and reads the document around it. A legacy cart set is an XML
// document whose document element has a child "CartWall"; each child of it is a slot whose
// "Stack" and "Content" playlists give one cart each (their first item) and whose "Triggers"
// ("Trigger" with "type" START, STOP or FADE and "player", a slot number) become OnStart
// triggers of the slot's last cart. Legacy sets are read, never written.
#include "playout/carts/cartwall_item.h"

#include <QtCore/QPoint>
#include <QtCore/QString>

#include <functional>

class ISXMLDocument;
class ISXMLNode;

// Whether iFilename is a legacy cart set: extension ".qvc", compared lower-cased.
bool IsLegacyCartSetFile(const QString& iFilename);
// The caption a page loaded from a legacy cart set gets: the file name without folder and
// extension.
QString LegacyCartSetCaption(const QString& iFilename);

// Writes iPage (the page object) as the document element of an indented UTF-8 XML document,
// through a temporary file renamed over iFilename; raises when it cannot be written, leaving an
// older file as it was.
void SaveCartwallPageFile(ISerializable* iPage, const QString& iFilename);
// Reads iFilename as an XML document; the XML layer's error for a file that cannot be read or
// is not well-formed, before any page is touched.
Ref<ISXMLDocument> LoadCartwallPageDocument(IInstanceData* iInstance, const QString& iFilename);
// The "CartWall" child of a legacy document's element; null when there is none.
Ref<ISXMLNode> LegacyCartWallNode(ISXMLDocument* iDocument);

// The first free cell at or after iFrom in the page's scan order (the page's GetFirstFreeSpot).
using TCartwallFreeSpotFunc = std::function<bool(const QPoint& iFrom, QPoint& oCell)>;

// Replaces the carts of iCarts by those of the legacy "CartWall" element iCartWall, as a page
// does under its update lock: the carts are removed, every slot's playlists become 1 x 1 carts
// on the first free cells (a slot that finds none is dropped), each new cart gets a fresh ID
// before it is added, and each trigger's "player" slot number becomes that slot's cart ID (a
// text that is no slot number stays as it was read).
void LoadLegacyCartSet(IInstanceData* iInstance, ISXMLNode* iCartWall, ICartwallItemList* iCarts,
                       const TCartwallFreeSpotFunc& iFirstFreeSpot);
