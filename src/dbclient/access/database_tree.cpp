/*
 * Fills one opened node of the music browse tree with its children. The node's type picks a branch
 * in TTreeFiller::Fill, which usually sends a list request through the access client and turns the
 * reply into groups, value leaves or playlist items. What a group needs for its own opening
 * travels in the node: caption, two data strings and a subtype come back later as
 * TDatabaseNodeData. What one branch writes there is therefore the input of another branch, and
 * the two must be changed together.
 */
#include "dbclient/access/database_tree.h"

#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/xml/strings.h"
#include "dbclient/access/base_db_connection.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/db_tools.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlist/search/standard_attributes.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringList>

using namespace Qt::StringLiterals;

namespace {

// Lives for a single fill: it holds a reference to the context and a raw tree pointer, so both
// must outlast it. Every node it adds goes under the same parent, fParent.
class TTreeFiller {
public:
    TTreeFiller(const TMusicDatabaseTreeContext& iContext, IDatabaseTree* iTree, std::uint32_t iParent)
        : fContext(iContext), fTree(iTree), fParent(iParent)
    {
    }

    // iData and iData2 hold what the later request for this node needs, for example a folder's ID,
    // or an attribute name and a prefix. Nodes that are looked up by their caption, such as
    // artists, leave them empty.
    void Group(TDatabaseTreeNodeType iType, const QString& iCaption, const QString& iData = {},
               const QString& iData2 = {}, int iSubType = 0)
    {
        fTree->AddNode(fParent, fContext.Database, iType, iCaption, true, 0, iData, iData2, iSubType, nullptr);
    }

    // For an attribute value, iData is the attribute's name and iData2 the complete stored value;
    // the ntAttributeValue branch of Fill sends both back as filters.
    void Leaf(TDatabaseTreeNodeType iType, const QString& iCaption, const QString& iData, const QString& iData2)
    {
        fTree->AddNode(fParent, fContext.Database, iType, iCaption, false, 0, iData, iData2, 0, nullptr);
    }

    // GET "/items" (or another list) for the default station; iLines are name=value lines, a
    // line without "=" a flag.
    Ref<IPersistentArray> Get(const QString& iURL, const QStringList& iLines)
    {
        Ref<IStrings> parameters = MakeRef<TStringsAdapter>();
        for (const QString& line : iLines)
            parameters->Add(line);
        return fContext.Access
            ->ProcessRequestForStation(u"GET"_s, iURL, fContext.Access->GetDefaultStation(), parameters.get())
            ->AsArray();
    }

    // For replies whose entries are plain strings, such as attribute names and values. Lists of
    // objects are read through Get directly.
    QStringList GetStrings(const QStringList& iLines)
    {
        Ref<IPersistentArray> found = Get(u"/items"_s, iLines);
        QStringList result;
        for (int i = 0; i < found->GetCount(); ++i)
            result << found->GetItem(i)->AsString()->GetValue();
        return result;
    }

    // iLines is taken by value because the icons line is appended to it; the caller's filter stays
    // as it was.
    void ListItems(QStringList iLines, bool iWithArtist)
    {
        iLines << u"icons=true"_s;
        Ref<IPersistentArray> found = Get(u"/items"_s, iLines);
        for (int i = 0; i < found->GetCount(); ++i) {
            Ref<IPersistentObject> object = found->GetItem(i)->AsObject();
            const QString title = object->FindString(u"Title"_s, {});
            // Both texts go in with one arg() call, so a "%2" inside an artist's name is not taken
            // for the placeholder of the title.
            const QString caption =
                iWithArtist ? u"%1 - %2"_s.arg(object->FindString(u"Artist"_s, {}), title) : title;
            Ref<IPlaylistItem> item = fContext.Access->DeserializePlaylistItem(object.get());
            fTree->AddNode(fParent, fContext.Database, DatabaseTreeNodes::ntItem, caption, false, object->FindNumber(u"Duration"_s, 0),
                           object->FindString(u"DatabaseID"_s, {}), {}, 0, item.get());
        }
    }

    // iParentID is a folder's ID or the word "root" for the top level. The ID stored in the new
    // node is what the next opening passes in here.
    void Folders(const QString& iParentID)
    {
        Ref<IPersistentArray> found = Get(u"/folders"_s, {u"parent="_s + iParentID});
        for (int i = 0; i < found->GetCount(); ++i) {
            Ref<IPersistentObject> folder = found->GetItem(i)->AsObject();
            Group(DatabaseTreeNodes::ntFolder, folder->FindString(u"Name"_s, {}), folder->FindString(u"ID"_s, {}));
        }
    }

    // Adds one node per distinct group-2 text of the values iPattern matches and takes those
    // values out of ioValues; ranges carry the next level's prefix (group 1), values the whole
    // value.
    void GroupValues(QStringList& ioValues, const QString& iPattern, const QString& iAttribute, int iSubType,
                     TDatabaseTreeNodeType iType)
    {
        const QRegularExpression pattern(iPattern);
        QSet<QString> added;
        // The index moves on only past values that stay. Removing a value shifts its successor to
        // the same index, so a step there would skip that successor.
        for (qsizetype i = 0; i < ioValues.size();) {
            const QRegularExpressionMatch m = pattern.match(ioValues.at(i));
            if (!m.hasMatch()) {
                ++i;
                continue;
            }
            // The caption decides what counts as the same group: "2023-05-17" and "2023-08-01"
            // both give "2023" at year level and add one node, in the place of the first of them.
            const QString caption = m.captured(2);
            if (!added.contains(caption)) {
                added.insert(caption);
                if (iType == DatabaseTreeNodes::ntAttributeRange)
                    Group(DatabaseTreeNodes::ntAttributeRange, caption, iAttribute, m.captured(1), iSubType);
                else
                    Leaf(DatabaseTreeNodes::ntAttributeValue, caption, iAttribute, ioValues.at(i));
            }
            // A matched value is taken out even when its group exists already, so what is left in
            // ioValues is exactly what did not fit the pattern.
            ioValues.removeAt(i);
        }
    }

    void AttributeValues(const QString& iAttribute)
    {
        // Date attributes open as years, other attributes as a flat list. "2023-05-17" yields the
        // node "2023" with the prefix "2023-" and subtype 0; "2023-05-17T14:30:00" yields the same
        // caption and prefix with subtype 2. The subtype tells RangeValues which level comes next.
        QStringList values = GetStrings({u"attributevalues"_s, u"name="_s + iAttribute});
        Ref<IStandardAttribute> attribute =
            fContext.Attributes ? fContext.Attributes->FindByName(iAttribute) : Ref<IStandardAttribute>();
        if (attribute && attribute->GetKind() == SendalonTypes::akDate)
            GroupValues(values, uR"(^((\d\d\d\d)-)\d\d-\d\d$)"_s, iAttribute, 0, DatabaseTreeNodes::ntAttributeRange);
        else if (attribute && attribute->GetKind() == SendalonTypes::akDateTime)
            GroupValues(values, uR"(^((\d\d\d\d)-)\d\d-\d\dT\d\d:\d\d:\d\d$)"_s, iAttribute, 2, DatabaseTreeNodes::ntAttributeRange);
        // Runs for every attribute: without grouping these are all the values, after grouping just
        // those not written in the expected date form, which would otherwise be missing from the
        // tree.
        for (const QString& value : values)
            Leaf(DatabaseTreeNodes::ntAttributeValue, value, iAttribute, value);
    }

    void RangeValues(const QString& iAttribute, const QString& iPrefix, int iSubType)
    {
        // Only values starting with the prefix are asked for. Unlike in AttributeValues, values
        // that do not match the level's pattern get no node here.
        QStringList values = GetStrings({u"attributevalues"_s, u"name="_s + iAttribute, u"prefix="_s + iPrefix});
        // The prefix came out of a match of digits, "-" and "T": it goes into the pattern as it is.
        switch (iSubType) {
        // Dates, year to months: the prefix "2023-" builds ^((2023-\d\d)-)\d\d$, so "2023-05-17"
        // gives the caption "2023-05" and the next prefix "2023-05-", to be opened with subtype 1.
        case 0:
            GroupValues(values, uR"(^(()"_s + iPrefix + uR"(\d\d)-)\d\d$)"_s, iAttribute, 1, DatabaseTreeNodes::ntAttributeRange);
            break;
        // Dates, month to days: both groups span the whole date, so the caption and the value of
        // the leaf are "2023-05-17".
        case 1:
            GroupValues(values, uR"(^(()"_s + iPrefix + uR"(\d\d))$)"_s, iAttribute, 0, DatabaseTreeNodes::ntAttributeValue);
            break;
        // Date-times take one level more. This step makes months out of a year, "2023-" to
        // "2023-05-", and continues with subtype 3.
        case 2:
            GroupValues(values, uR"(^(()"_s + iPrefix + uR"(\d\d)-)\d\dT\d\d:\d\d:\d\d$)"_s, iAttribute, 3,
                        DatabaseTreeNodes::ntAttributeRange);
            break;
        // Months to days: the prefix now ends in "T", as in "2023-05-17T", because the time
        // follows directly in the stored value.
        case 3:
            GroupValues(values, uR"(^(()"_s + iPrefix + uR"(\d\d)T)\d\d:\d\d:\d\d$)"_s, iAttribute, 4, DatabaseTreeNodes::ntAttributeRange);
            break;
        // Days to times: the caption is the time alone, "14:30:00", while the leaf still carries
        // the full "2023-05-17T14:30:00" for the item request.
        case 4:
            GroupValues(values, uR"(^()"_s + iPrefix + uR"()(\d\d:\d\d:\d\d)$)"_s, iAttribute, 0, DatabaseTreeNodes::ntAttributeValue);
            break;
        default:
            break;
        }
    }

    // iData describes the node being opened, as an earlier Group or Leaf call stored it. Errors
    // thrown by a request leave the nodes added before it in place.
    void Fill(const TDatabaseNodeData& iData)
    {
        switch (iData.NodeType) {
        case DatabaseTreeNodes::ntRoot:
            Group(DatabaseTreeNodes::ntFolderRoot, TranslateText("Folders"));
            Group(DatabaseTreeNodes::ntArtistRoot, TranslateText("Artists"));
            Group(DatabaseTreeNodes::ntTypeRoot, TranslateText("Types"));
            Group(DatabaseTreeNodes::ntAttributeRoot, TranslateText("Attributes"));
            if (fContext.Advertising)
                Group(DatabaseTreeNodes::ntAdvertisingRoot, TranslateText("Advertising"));
            break;
        case DatabaseTreeNodes::ntFolderRoot:
            Folders(u"root"_s);
            // "unsorted" is a word the item request understands as a folder, not the ID of a
            // listed folder; the caption is translated, the word must not be.
            Group(DatabaseTreeNodes::ntFolder, TranslateText("Unsorted"), u"unsorted"_s);
            break;
        case DatabaseTreeNodes::ntFolder:
            // The unsorted group has no subfolders, so that request is left out; real folders show
            // their subfolders first and then their items.
            if (iData.Data != u"unsorted"_s)
                Folders(iData.Data);
            ListItems({u"folder="_s + iData.Data}, true);
            break;
        case DatabaseTreeNodes::ntArtistRoot: {
            Ref<IPersistentArray> found = Get(u"/items"_s, {u"artists"_s});
            for (int i = 0; i < found->GetCount(); ++i) {
                const QString name = found->GetItem(i)->AsObject()->FindString(u"Name"_s, {});
                // An empty name would make a node without text, so it becomes a node type of its
                // own, which asks with an empty "artist=" filter.
                if (name.isEmpty())
                    Group(DatabaseTreeNodes::ntNoArtist, TranslateText("(not set)"));
                else
                    Group(DatabaseTreeNodes::ntArtist, name);
            }
            break;
        }
        case DatabaseTreeNodes::ntArtist:
            // The caption is the search key, so an artist's caption must stay exactly the name the
            // server sent. The artist is left out of the item captions, being the same for the
            // whole list.
            ListItems({u"artist="_s + iData.Caption}, false);
            break;
        case DatabaseTreeNodes::ntNoArtist:
            ListItems({u"artist="_s}, false);
            break;
        case DatabaseTreeNodes::ntTypeRoot:
            // Starts at 1, so the enum's value 0 gets no group. The node shows the caption but
            // keeps the key, which is what the type filter sends.
            for (int ord = 1; ord < EnumValueCount<SendalonTypes::TPlaylistItemType>; ++ord) {
                const auto type = static_cast<SendalonTypes::TPlaylistItemType>(ord);
                Group(DatabaseTreeNodes::ntType, TEnum<SendalonTypes::TPlaylistItemType>::ToCaption(type),
                      TEnum<SendalonTypes::TPlaylistItemType>::ToKey(type));
            }
            break;
        case DatabaseTreeNodes::ntType:
            ListItems({u"type="_s + iData.Data}, true);
            break;
        case DatabaseTreeNodes::ntAttributeRoot:
            for (const QString& name : GetStrings({u"attributes"_s}))
                Group(DatabaseTreeNodes::ntAttribute, name);
            break;
        case DatabaseTreeNodes::ntAttribute:
            AttributeValues(iData.Caption);
            break;
        case DatabaseTreeNodes::ntAttributeValue:
            ListItems({u"attribute="_s + iData.Data, u"value="_s + iData.Data2}, true);
            break;
        case DatabaseTreeNodes::ntAttributeRange:
            RangeValues(iData.Data, iData.Data2, iData.SubType);
            break;
        case DatabaseTreeNodes::ntAdvertisingRoot:
            Group(DatabaseTreeNodes::ntAdvertisingCurrent, TranslateText("Current"));
            Group(DatabaseTreeNodes::ntAdvertisingAll, TranslateText("All"));
            break;
        case DatabaseTreeNodes::ntAdvertisingCurrent:
            ListItems({u"withcampaign=current"_s}, true);
            break;
        case DatabaseTreeNodes::ntAdvertisingAll:
            ListItems({u"withcampaign=all"_s}, true);
            break;
        default:
            break;
        }
    }

private:
    const TMusicDatabaseTreeContext& fContext;
    IDatabaseTree* fTree;
    std::uint32_t fParent;
};

}  // namespace

void FillMusicDatabaseTree(const TMusicDatabaseTreeContext& iContext, IDatabaseTree* iTree, std::uint32_t iParent,
                           const TDatabaseNodeData& iParentData)
{
    TTreeFiller(iContext, iTree, iParent).Fill(iParentData);
}

bool HasAdvertisingModule(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    IModuleList* modules = instance ? instance->GetModules() : nullptr;
    if (!modules)
        return false;
    for (int i = 0; i < modules->GetCount(); ++i)
        if (QueryRef<IDBAdvertisingModule>(modules->GetItem(i)))
            return true;
    return false;
}

void TBaseDBConnection::FillDatabaseTree(IDatabaseTree* iTree, std::uint32_t iParent, const TDatabaseNodeData& iParentData)
{
    // The context holds raw pointers; these two references keep the access client and the
    // attribute list alive until the fill is done.
    Ref<TDBAccess> access = GetCurrentAccess();
    Ref<IStandardAttributes> attributes = GetStandardAttributeList(Instance(), access.get());
    const TMusicDatabaseTreeContext context {this, access.get(), attributes.get(), HasAdvertisingModule(Instance())};
    FillMusicDatabaseTree(context, iTree, iParent, iParentData);
}
