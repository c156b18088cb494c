// How items are stored: the fixed time beside the declared fields, the older element forms that
// are still read, save errors that name the item, the filtered XML text, and the stand-in that
// keeps stored start and stop actions.
#include "playlist/item/playlist_item.h"
#include "playlist/item/filled_in_fields.h"

#include "classes/model/interface_cast.h"
#include "classes/json/document_tree.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "classes/texts/time_text.h"
#include "classes/envelope/user_data.h"
#include "classes/texts/value_text.h"

#include <cmath>
#include <exception>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// DoSaveXMLData and DoSave both ask this before writing "FixTime", so the two stored forms agree
// on which items carry a time.
bool IsFixedTiming(TTiming iTiming)
{
    return iTiming == SendalonTypes::timHard || iTiming == SendalonTypes::timSoft;
}

// What the older element forms contribute, read before anything of the item changes.
struct TLegacyForms {
    // NoBacktiming gives tsExcluded, SoftFixedTime gives tsSoft and a FixTime element gives
    // tsFixTime. They are kept as steps because DoLoadFromXML replays them one after another on
    // the loaded timing.
    enum TTimingStep { tsExcluded, tsSoft, tsFixTime };

    QStringList FurtherArtists;
    std::vector<TTimingStep> TimingSteps;  // in document order
    TDateTime FixTime = 0;
    std::unique_ptr<TUserDataStringList> UserData;
    bool HasIconFilename = false;
    QString IconFilename;
    bool HasIconData = false;
    QByteArray IconData;

    // One pass over the children that only reads the node and fills this struct. When FixTime or
    // UserData occurs more than once, the last one wins.
    void Read(ISXMLNode& iNode)
    {
        bool firstArtist = true;
        Ref<ISXMLNodeList> children = iNode.GetChildNodes();
        for (int i = 0; i < children->GetCount(); ++i) {
            Ref<ISXMLNode> child = children->GetItem(i);
            const QString name = child->GetNodeName();
            if (name == u"Artist") {
                // Only the artists after the first are collected: elements A, B and C leave B and
                // C here, for DoLoadFromXML to append to fArtist.
                if (!firstArtist)
                    FurtherArtists.append(child->GetNodeText());
                firstArtist = false;
            } else if (name == u"Options") {
                ReadOptions(*child);
            } else if (name == u"FixTime") {
                TDateTime value = 0;
                // An unreadable time becomes 0 but still adds its step, so the element can turn a
                // normal item into a hard one at midnight.
                FixTime = TPlaylistItem::TryTextToFixTime(child->GetNodeText(), value) ? value : 0;
                TimingSteps.push_back(tsFixTime);
            } else if (name == u"UserData") {
                auto list = std::make_unique<TUserDataStringList>();
                // Set before the entries are loaded, so it is already in force while they come in.
                list->SetCaseSensitive(true);
                list->LoadFromXML(child.get());
                UserData = std::move(list);
            } else if (name == u"Picture") {
                ReadPicture(*child);
            }
        }
    }

private:
    void ReadOptions(ISXMLNode& iOptions)
    {
        Ref<ISXMLNodeList> options = iOptions.GetChildNodes();
        for (int i = 0; i < options->GetCount(); ++i) {
            const QString name = options->GetItem(i)->GetNodeName();
            if (name == u"NoBacktiming")
                TimingSteps.push_back(tsExcluded);
            else if (name == u"SoftFixedTime")
                TimingSteps.push_back(tsSoft);
        }
    }

    void ReadPicture(ISXMLNode& iPicture)
    {
        QString filename;
        QString extension;
        QString data;
        Ref<ISXMLNodeList> parts = iPicture.GetChildNodes();
        for (int i = 0; i < parts->GetCount(); ++i) {
            Ref<ISXMLNode> part = parts->GetItem(i);
            const QString name = part->GetNodeName();
            if (name == u"Filename")
                filename = part->GetNodeText();
            else if (name == u"Extension")
                extension = part->GetNodeText();
            else if (name == u"Data")
                data = part->GetNodeText();
        }
        // ".png" and "png" both end up as "png", so the name built below has a single dot:
        // "unknown.png".
        if (extension.startsWith(u'.'))
            extension.remove(0, 1);
        // A file name wins over embedded data, which is then not decoded. Data without an
        // extension is dropped as well, since no name can be formed for it.
        if (!filename.isEmpty()) {
            HasIconFilename = true;
            IconFilename = filename;
        } else if (!data.isEmpty() && !extension.isEmpty()) {
            HasIconFilename = true;
            IconFilename = u"unknown."_s + extension;
            HasIconData = true;
            IconData = Base64ToBytes(data);
        }
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Fixed time text

QString TPlaylistItem::FixTimeToText(TDateTime iValue)
{
    // Only the time of day counts; a value a hair below midnight rounds to the next second.
    const double fraction = iValue - std::floor(iValue);
    // 0.75 gives 64800 seconds and "18:00:00". Because floor rounds down, -0.25 also leaves a
    // fraction of 0.75 and the same text. 0.999999 is 86399.91 seconds, which rounds to 86400 and
    // is taken back to 0 below.
    long long seconds = std::llround(fraction * 86400.0);
    if (seconds >= 86400)
        seconds = 0;
    // 3725 seconds split into 1 hour, 62 % 60 = 2 minutes and 5 seconds: "01:02:05".
    return u"%1:%2:%3"_s.arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Succeeds only for a time of day from 0 up to, but not including, 1. On failure oValue is 0,
// never a partial result.
bool TPlaylistItem::TryTextToFixTime(const QString& iText, TDateTime& oValue)
{
    oValue = 0;
    const QString text = iText.trimmed();
    // The sign is refused here because a text such as "-00:00:00" could come back as zero and pass
    // the range test below.
    if (text.isEmpty() || text.startsWith(u'-'))
        return false;
    // Files written on systems with another time separator ("14.00.00") still read.
    const TDateTime value = StrToSignedTimeDef(text, -1);
    // The -1 given for unreadable text fails here. Writing the test as a negated >= also turns
    // away a value that is not a number.
    if (!(value >= 0) || value >= 1)
        return false;
    oValue = value;
    return true;
}

// ---------------------------------------------------------------------------------------------
// XML

void TPlaylistItem::DoLoadFromXML(ISXMLNode* iNode)
{
    // Everything that can fail is read before anything changes, so a broken element leaves the
    // item as it was.
    TLegacyForms legacy;
    legacy.Read(*iNode);

    // The declared fields must be loaded first: the older forms are laid over them, and the steps
    // below depend on the fTiming found here.
    TSerializableObject::DoLoadFromXML(iNode);
    fDurationFilledIn = false;

    for (const QString& artist : legacy.FurtherArtists)
        fArtist += u", "_s + artist;
    // Cleared first, so an element without FixTime does not leave the item with the time it had
    // before.
    fFixTime = 0;
    // With a loaded timing of timNormal, FixTime followed by SoftFixedTime goes from normal to
    // hard to soft, and the reverse order stays soft. If NoBacktiming and SoftFixedTime both
    // occur, the later one decides.
    for (TLegacyForms::TTimingStep step : legacy.TimingSteps) {
        switch (step) {
        case TLegacyForms::tsExcluded:
            fTiming = SendalonTypes::timExcluded;
            break;
        case TLegacyForms::tsSoft:
            fTiming = SendalonTypes::timSoft;
            break;
        case TLegacyForms::tsFixTime:
            fFixTime = legacy.FixTime;
            // Only a normal item is lifted to hard. A soft or excluded one keeps its timing and
            // just takes the time.
            if (fTiming == SendalonTypes::timNormal)
                fTiming = SendalonTypes::timHard;
            break;
        }
    }
    // The adapter gets a plain pointer to a list that legacy goes on owning, so it must not be
    // used beyond this call. Without a UserData element the attributes stay as the declared load
    // left them.
    if (legacy.UserData)
        fAttributesAdapter->Assign(Ref<IStrings>(new TStringsAdapter(legacy.UserData.get(), nullptr)).get());
    // The flags tell "not given" from "empty": without a usable Picture the icon fields keep what
    // the declared load gave them.
    if (legacy.HasIconFilename)
        fIconFilename = legacy.IconFilename;
    if (legacy.HasIconData)
        fIconData = legacy.IconData;
}

void TPlaylistItem::DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter)
{
    TSerializableObject::DoSaveXMLData(iNode, iFilter);
    // Writing the time for a normal item would change it, because DoLoadFromXML turns timNormal
    // into timHard when it meets a FixTime. A filter that drops the timing drops the time too.
    if (!(iFilter & pidTiming) && IsFixedTiming(fTiming))
        iNode->AddChild(u"FixTime"_s, FixTimeToText(fFixTime));
}

Ref<ISXMLNode> TPlaylistItem::SaveAsXMLRenamed(ISXMLDocument* iDocument, const QString& iTagName,
                                               std::uint32_t iFilter)
{
    // Callers see EPlaylistItemError whatever std::exception was thrown below; its message is
    // kept, with the item's summary in brackets behind it.
    try {
        return TSerializableObject::SaveAsXMLRenamed(iDocument, iTagName, iFilter);
    } catch (const std::exception& error) {
        // The operator learns which item could not be saved.
        throw EPlaylistItemError(u"%1 (%2)"_s.arg(QString::fromUtf8(error.what()), GetSummary()));
    }
}

QString TPlaylistItem::GetFilteredXML(std::uint32_t iFilter)
{
    // Held until the text is made, so the XML shows one state of the item and not a mix of two.
    TReadScope read(*this);
    Ref<ISXMLDocument> document = CreateXMLDoc();
    Ref<ISXMLNode> element = SaveAsXML(document.get(), iFilter);
    document->SetDocumentElement(element.get());
    return document->GetXML(false);
}

// ---------------------------------------------------------------------------------------------
// JSON

Ref<IPersistentObject> TPlaylistItem::DoSave(std::uint32_t iFilter)
{
    Ref<IPersistentObject> result = TSerializableObject::DoSave(iFilter);
    // The frame is written only for soft items and only above 0. DoLoad reads a missing frame as
    // 0, so nothing is lost by leaving it out.
    if (!(iFilter & pidTiming) && IsFixedTiming(fTiming)) {
        result->SetString(u"FixTime"_s, FixTimeToText(fFixTime));
        if (fTiming == SendalonTypes::timSoft && fFixTimeFrame > 0)
            result->SetNumber(u"FixTimeFrame"_s, fFixTimeFrame);
    }
    // Applies when the filter leaves out filled-in values but keeps the duration. If the item was
    // filled in with 200 and StoredDuration yields 180 for the given value, 180 replaces it; if it
    // yields 0, the member is removed.
    if ((iFilter & pidFilledIn) && !(iFilter & pidDuration) && DurationFilledIn()) {
        // The duration as given, in the place the declared field takes: a filled-in duration
        // is never left out where the given one is written (FillInDuration), so the member is
        // there to be replaced or taken away.
        const double given = StoredDuration(fGivenDuration);
        if (given != 0)
            result->SetNumber(u"Duration"_s, given);
        else if (result->HasName(u"Duration"_s))
            result->DeleteValue(u"Duration"_s);
    }
    return result;
}

void TPlaylistItem::DoLoad(IPersistentObject* iObject)
{
    TSerializableObject::DoLoad(iObject);
    // What is loaded is given, whatever was filled in before.
    fDurationFilledIn = false;
    TDateTime value = 0;
    // A missing or unreadable time gives 0. Unlike the XML form, this does not touch fTiming.
    fFixTime = TryTextToFixTime(iObject->FindString(u"FixTime"_s, QString()), value) ? value : 0;
    fFixTimeFrame = std::int32_t(iObject->FindInteger(u"FixTimeFrame"_s, 0));
}

// ---------------------------------------------------------------------------------------------
// Assignment

void TPlaylistItem::DoAssign(ISerializable* iSource, bool iCopy)
{
    // The base class copies first; the time is then taken through the interface, so any
    // IPlaylistItem can be the source, whatever class implements it.
    TSerializableObject::DoAssign(iSource, iCopy);
    if (auto* item = dynamic_cast<IPlaylistItem*>(iSource))
        fFixTime = item->GetFixTime();
    // A copy knows what its original filled in: a snapshot or an edited copy assigned back
    // compares as the original does.
    auto* item = dynamic_cast<TPlaylistItem*>(iSource->GetImplementor());
    // Must come before the flag is cleared: an item assigned to itself would otherwise forget that
    // its duration was filled in.
    if (item == this)
        return;
    // Stays false when the source is not a TPlaylistItem, since nothing is then known of a
    // filled-in duration.
    fDurationFilledIn = false;
    if (item) {
        // The flag and the two durations belong together, so they are read under one lock of the
        // source.
        TReadScope read(*item);
        fDurationFilledIn = item->fDurationFilledIn;
        fGivenDuration = item->fGivenDuration;
        fFilledInDuration = item->fFilledInDuration;
    }
}

// ---------------------------------------------------------------------------------------------
// Action list stand-in

void TItemActionList::DeclareClass(TClassDecl& c)
{
    // Like the program's action list, the list's element carries no "Class".
    c.ID("ActionList")
        .Add<PersistentXMLNodeNameAttribute>(u"ActionList"_s)
        .Add<PersistencyUseClassNameAttribute>(false)
        .Queue(mqtNone)
        .ChangeMessage(MSG_NONE)
        .Add(PersistentFields<TItemActionList>());
}

// Nothing is declared because the content has no fixed shape. It lives in fElements (markup from
// XML) and fMembers (values from JSON), which the load and save methods below handle themselves.
void TItemActionList::DeclareFields(TFieldDecl<TItemActionList>&) {}

TItemActionList::TItemActionList(IInstanceData* iInstance) : TSerializableObject(iInstance) {}

TItemActionList::~TItemActionList() = default;

bool TItemActionList::IsEmpty()
{
    return GetCount() == 0;
}

void TItemActionList::LoadFromFile(const QString& iFileName)
{
    Ref<ISXMLDocument> document = CreateXMLDocFromFile(iFileName);
    Ref<ISXMLNode> root = document->GetDocumentElement();
    // Thrown before LoadFromXML is reached, so a document without a root leaves the list as it
    // was.
    if (!root)
        throw Exception(u"No action list in %1"_s.arg(iFileName));
    LoadFromXML(root.get());
}

// An empty list is silent, and so is one without an instance or a system log.
void TItemActionList::Execute(int, int)
{
    // Like every action list, a run never raises: the caller is a player or a worker.
    if (GetCount() > 0)
        if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
            log->Log(lcError, u"Stored actions not run: no action classes are available"_s);
}

// Runs in the caller's thread, as all that Execute does is write a log line.
void TItemActionList::ExecuteAsync(int iDefaultPlaylist, int iTimeOffset) { Execute(iDefaultPlaylist, iTimeOffset); }

QString TItemActionList::GetCaptions() { return {}; }

int TItemActionList::GetActionCount() { return GetCount(); }

Ref<IActionList> CreateStoredActionList(IInstanceData* iInstance)
{
    if (IFactory* factory = iInstance ? FactoryOf(iInstance) : nullptr) {
        Ref<IInterface> object = factory->TryCreateObject(IID_IActionList, 0);
        // Every item makes two lists: the casts are the remembered kind.
        if (auto* list = InterfaceCast<IActionList>(object.get()); list && InterfaceCast<ISerializable>(object.get()))
            return Ref<IActionList>(list);
    }
    return Ref<IActionList>(Create<TItemActionList>(iInstance).get());
}

int TItemActionList::GetCount()
{
    TReadScope read(*this);
    // Markup comes first: with three elements and two members the count is 3. Without markup it is
    // the number of top-level names in fMembers, whatever each of them holds.
    if (!fElements.isEmpty())
        return int(fElements.size());
    return fMembers ? fMembers->GetCount() : 0;
}

void TItemActionList::DoLoadFromXML(ISXMLNode* iNode)
{
    // Collected aside and put in place at the end, so a failure while reading keeps the old
    // content.
    QStringList elements;
    Ref<ISXMLNodeList> children = iNode->GetChildNodes();
    for (int i = 0; i < children->GetCount(); ++i) {
        Ref<ISXMLNode> child = children->GetItem(i);
        // Names starting with "#", such as "#text" and "#comment", belong to nodes that are not
        // elements.
        if (!child->GetNodeName().startsWith(u'#'))
            elements.append(child->GetXML(false));
    }
    fElements = elements;
    // The content now comes from XML alone; members left from an earlier JSON load would be saved
    // beside it.
    fMembers.reset();
}

void TItemActionList::DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter)
{
    TSerializableObject::DoSaveXMLData(iNode, iFilter);
    Ref<ISXMLDocument> target = iNode->GetOwnerDocument();
    for (const QString& markup : fElements) {
        // Each markup is parsed into a document of its own, and a node belongs to its document, so
        // a copy made for the target is appended instead of the node itself.
        Ref<ISXMLDocument> source = CreateXMLDocFromXML(markup);
        Ref<ISXMLNode> element = source->GetDocumentElement();
        if (element)
            iNode->AppendChild(CopyXMLElement(*target, *element).get());
    }
}

void TItemActionList::DoLoad(IPersistentObject* iObject)
{
    QStringList elements;
    Ref<IPersistentObject> members = CreatePersistentObject();
    for (const QString& name : iObject->GetNamesArray()) {
        // "Class" names the type and is not content; kept as a member, it would make an empty list
        // count as 1.
        if (name == u"Class")
            continue;
        Ref<IPersistentStorage> value = iObject->GetValue(name);
        Ref<IPersistentArray> array;
        // Only an array named "XML" is taken as markup, the form DoSave writes. Any other value of
        // that name is kept as an ordinary member.
        if (name == u"XML" && iObject->FindArray(name, array)) {
            for (int i = 0; i < array->GetCount(); ++i)
                elements.append(array->GetItem(i)->AsString()->GetValue());
            continue;
        }
        members->SetValue(name, value->Clone());
    }
    fElements = elements;
    // Null stands for "no members", which is what GetCount and DoSave test for.
    fMembers = members->GetCount() > 0 ? members : Ref<IPersistentObject>();
}

Ref<IPersistentObject> TItemActionList::DoSave(std::uint32_t iFilter)
{
    Ref<IPersistentObject> result = TSerializableObject::DoSave(iFilter);
    // Clones go out, so a change to the saved tree does not reach this list.
    if (fMembers)
        for (const QString& name : fMembers->GetNamesArray())
            result->SetValue(name, fMembers->GetValue(name)->Clone());
    if (!fElements.isEmpty()) {
        // Actions read from XML travel as their markup, so a JSON copy loses nothing.
        Ref<IPersistentArray> array = result->CreateArray(u"XML"_s);
        for (const QString& markup : fElements)
            array->AddString(markup);
    }
    return result;
}

void TItemActionList::DoClear()
{
    fElements.clear();
    fMembers.reset();
}

void TItemActionList::DoAssign(ISerializable* iSource, bool iCopy)
{
    TSerializableObject::DoAssign(iSource, iCopy);
    auto* source = dynamic_cast<TItemActionList*>(iSource);
    // A source of another class has neither markup nor members to give, so the present content
    // stays.
    if (!source || source == this)
        return;
    TReadScope read(*source);
    fElements = source->fElements;
    // The tree is cloned so that the two lists do not share one; a source without members leaves
    // null here too.
    fMembers = source->fMembers ? source->fMembers->Clone()->AsObject() : Ref<IPersistentObject>();
}
