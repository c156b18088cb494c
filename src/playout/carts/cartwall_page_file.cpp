/*
 * Saves a cartwall page as an XML document, reads such a document back, and converts legacy cart
 * sets into carts. A legacy load starts from the document, finds its "CartWall" element, and
 * passes that element to the conversion with a callback that picks free cells. The conversion runs
 * in two passes: the first builds carts and triggers and notes which cart each slot produced, the
 * second replaces slot numbers in the triggers by cart IDs. Errors are raised as exceptions, while
 * unusable parts of a legacy set are skipped.
 */
#include "playout/carts/cartwall_page_file.h"

#include "app/factory/factory.h"
#include "classes/xml/sxml.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QFileInfo>

#include <vector>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

bool IsLegacyCartSetFile(const QString& iFilename)
{
    // Only the last extension counts, in any case: "Show.old.QVC" gives "qvc" and matches.
    return QFileInfo(iFilename).suffix().toLower() == u"qvc"_s;
}

// Only the last extension is cut, so "Morning.v2.qvc" becomes "Morning.v2".
QString LegacyCartSetCaption(const QString& iFilename) { return QFileInfo(iFilename).completeBaseName(); }

void SaveCartwallPageFile(ISerializable* iPage, const QString& iFilename)
{
    if (!iPage)
        throw Exception(u"No cartwall page to save"_s);
    Ref<ISXMLDocument> document = CreateXMLDoc();
    {
        // The read scope covers building the XML tree only; the file is written after it ends, so
        // slow disk access does not hold the page's lock.
        TReadScope read(*iPage);
        Ref<ISXMLNode> element = iPage->SaveAsXML(document.get(), 0);
        document->SetDocumentElement(element.get());
    }
    document->SaveToFile(iFilename, true);
}

Ref<ISXMLDocument> LoadCartwallPageDocument(IInstanceData* iInstance, const QString& iFilename)
{
    IFactory* factory = iInstance ? FactoryOf(iInstance) : nullptr;
    // Without an instance or factory a plain document is created, so a page file can still be
    // read.
    Ref<ISXMLDocument> document = factory ? factory->CreateXMLDocument() : CreateXMLDoc();
    document->LoadFromFile(iFilename);
    if (!document->GetDocumentElement())
        throw ESXMLError(u"The file \"%1\" holds no XML element"_s.arg(iFilename));
    return document;
}

Ref<ISXMLNode> LegacyCartWallNode(ISXMLDocument* iDocument)
{
    if (!iDocument)
        return nullptr;
    Ref<ISXMLNode> root = iDocument->GetDocumentElement();
    if (!root)
        return nullptr;
    // Only direct children are searched, and the first "CartWall" wins.
    Ref<ISXMLNodeList> children = root->GetChildNodes();
    for (int i = 0; i < children->GetCount(); ++i)
        if (Ref<ISXMLNode> child = children->GetItem(i); child->GetNodeName() == u"CartWall"_s)
            return child;
    return nullptr;
}

void LoadLegacyCartSet(IInstanceData* iInstance, ISXMLNode* iCartWall, ICartwallItemList* iCarts,
                       const TCartwallFreeSpotFunc& iFirstFreeSpot)
{
    // Both this return and the factory check below come before Clear, so a call that cannot
    // proceed leaves the existing carts alone.
    if (!iCartWall || !iCarts)
        return;
    IFactory* factory = FactoryOf(iInstance);
    if (!factory)
        throw Exception(u"No factory to read the cart set"_s);

    // Only element children count as slotNodes; text between them (indentation) is no slot.
    std::vector<Ref<ISXMLNode>> slotNodes;
    {
        Ref<ISXMLNodeList> children = iCartWall->GetChildNodes();
        for (int i = 0; i < children->GetCount(); ++i)
            if (Ref<ISXMLNode> child = children->GetItem(i); !child->GetNodeName().startsWith(u'#'))
                slotNodes.push_back(child);
    }

    TUpdateScope update(*iCarts);
    // This list does not own its triggers; they belong to their carts, and it only remembers them
    // for the second pass.
    Ref<TCartwallTriggerList> collected = Create<TCartwallTriggerList>(iInstance, false);
    iCarts->Clear();
    // Indexed by element position, so an element that is not a "CartSlot" still uses up a number.
    // Its entry stays empty, as does that of a slot without a cart.
    std::vector<QString> slotIDs(slotNodes.size());

    for (std::size_t i = 0; i < slotNodes.size(); ++i) {
        ISXMLNode& slot = *slotNodes[i];
        if (slot.GetNodeName() != u"CartSlot"_s)
            continue;
        Ref<ICartwallItem> current;
        Ref<IPlaylist> playlist = factory->CreatePlaylist();
        Ref<ISXMLNodeList> parts = slot.GetChildNodes();
        for (int p = 0; p < parts->GetCount(); ++p) {
            Ref<ISXMLNode> part = parts->GetItem(p);
            const QString name = part->GetNodeName();
            if (name == u"Stack"_s || name == u"Content"_s) {
                playlist->LoadFromXML(part.get());
                // An empty playlist makes no cart, but one made from an earlier part stays current
                // and still receives the slot's triggers.
                if (playlist->GetCount() < 1)
                    continue;
                QPoint cell;
                // Leaving the loop also skips any "Triggers" that follow, while a cart already
                // made from this slot stays.
                if (!iFirstFreeSpot || !iFirstFreeSpot(QPoint(0, 0), cell))
                    break;  // the grid is full: the rest of this slot is dropped
                // The cart gets a copy of the first entry: the playlist owns its items and
                // shares its lock with them, and it is read again by the slot's next part.
                Ref<IPlaylistItem> first = QueryRef<IPlaylistItem>(playlist->GetListItem(0));
                Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(first->Clone().get());
                Ref<TAudioCartwallItem> cart = Create<TAudioCartwallItem>(iInstance, item.get());
                // Right and Bottom are exclusive: cell (3, 2) gives the rectangle 3, 2, 4, 3,
                // which is one cell wide and high.
                cart->SetRect(TCartRect{cell.x(), cell.y(), cell.x() + 1, cell.y() + 1});
                cart->SetID(NewCartwallItemID());
                // Added before the next search, so that a callback looking at iCarts finds this
                // cell taken.
                iCarts->Add(static_cast<ICartwallItem*>(cart.get()));
                current = Ref<ICartwallItem>(cart.get());
                // A later part of the same slot overwrites this, so triggers aimed at the slot
                // reach its last cart.
                slotIDs[i] = current->GetID();
            } else if (name == u"Triggers"_s && current) {
                Ref<ISXMLNodeList> triggers = part->GetChildNodes();
                for (int t = 0; t < triggers->GetCount(); ++t) {
                    Ref<ISXMLNode> element = triggers->GetItem(t);
                    if (element->GetNodeName() != u"Trigger"_s)
                        continue;
                    const QString type = element->GetAttribute(u"type"_s);
                    TCartwallTriggerAction action;
                    if (type == u"START"_s)
                        action = taStartItem;
                    else if (type == u"STOP"_s)
                        action = taStopItem;
                    else if (type == u"FADE"_s)
                        action = taFadeOutItem;
                    else
                        continue;
                    Ref<TCartwallTrigger> trigger = Create<TCartwallTrigger>(iInstance);
                    trigger->SetCondition(tcOnStart);
                    trigger->SetAction(action);
                    // Holds the raw slot number for now, because the target slot may come later in
                    // the file and have no cart yet.
                    trigger->SetOtherItem(element->GetAttribute(u"player"_s));
                    current->GetTriggers()->Add(static_cast<ICartwallTrigger*>(trigger.get()));
                    collected->Add(static_cast<ICartwallTrigger*>(trigger.get()));
                }
            }
        }
    }

    // Slot numbers become the IDs of the carts made from those slotNodes, once all exist.
    for (int t = 0; t < collected->GetCount(); ++t) {
        Ref<ICartwallTrigger> trigger = collected->GetItem(t);
        bool ok = false;
        const int slot = trigger->GetOtherItem().toInt(&ok);
        // With four slots, "2" becomes the ID of the third slot's cart, while "4", "-1" and "abc"
        // fail the test and stay as read. A slot that gave no cart yields an empty ID, which means
        // no other cart.
        if (ok && slot >= 0 && std::size_t(slot) < slotIDs.size())
            trigger->SetOtherItem(slotIDs[std::size_t(slot)]);
    }
}
