// The template routes: hour, music and transition templates with their assignments to the
// weekdays and hours of a station's sub-playlist. The three kinds share one family of seven
// handlers; a kind brings its path word, its two tables and the interface its class is
// registered for. A template is stored as its XML text beside its name and description and
// travels over the request interface as the JSON document of its class.
//
// The templates are made through the instance's factory by interface, so this group needs the
// template model's headers only, never its objects: every program and test that links the
// library gets the routes, and the classes answer wherever the start-up registered them.
#include "dbclient/library/library_backend.h"

#include "dbclient/templates/db_music_template.h"
#include "dbclient/templates/db_template.h"
#include "dbclient/templates/db_transition_rule.h"

#include "app/factory/factory.h"
#include "classes/json/document_tree.h"
#include "classes/xml/sxml.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// What tells the kinds apart, by the interface their class is registered for.
template <class I>
struct TTemplateRouteKind;

template <>
struct TTemplateRouteKind<IDBTemplate> {
    static constexpr const char* Word = "hour";
    static constexpr const char* Table = "templates";
    static constexpr const char* AssignmentTable = "template_assignment";
    static const QUuid& Interface() { return IID_IDBTemplate; }
};

template <>
struct TTemplateRouteKind<IDBMusicTemplate> {
    static constexpr const char* Word = "music";
    static constexpr const char* Table = "musictemplates";
    static constexpr const char* AssignmentTable = "musictemplate_assignment";
    static const QUuid& Interface() { return IID_IDBMusicTemplate; }
};

template <>
struct TTemplateRouteKind<IDBTransitionTemplate> {
    static constexpr const char* Word = "transitions";
    static constexpr const char* Table = "transitiontemplates";
    static constexpr const char* AssignmentTable = "transitiontemplate_assignment";
    static const QUuid& Interface() { return IID_IDBTransitionTemplate; }
};

// A statement of the kind: "%T" stands for its template table, "%A" for its assignment table.
template <class I>
QString TemplateSQL(const char* iText)
{
    QString sql = QString::fromLatin1(iText);
    sql.replace(u"%T"_s, QLatin1String(TTemplateRouteKind<I>::Table));
    sql.replace(u"%A"_s, QLatin1String(TTemplateRouteKind<I>::AssignmentTable));
    return sql;
}

// The template number of the path. A number no row can have (beyond 32 bits) is as unknown as
// one that is not stored: both are the not-found reply, never a conversion failure.
[[noreturn]] void ThrowTemplateInvalidID(const QString& iID)
{
    throw EDBBackendException404(u"The requested resource was not found."_s, u"Invalid ID: %1"_s.arg(iID));
}

std::int32_t TemplateRouteID(const TDBRouteContext& iContext)
{
    const QString text = iContext.Groups.value(1);
    bool ok = false;
    const int id = text.toInt(&ok);
    if (!ok)
        ThrowTemplateInvalidID(text);
    return id;
}

template <class I>
Ref<I> NewRouteTemplate(TSQLDBBackend& iBackend)
{
    Ref<I> result
        = QueryRef<I>(LibraryBackend(iBackend).Factory()->CreateObject(TTemplateRouteKind<I>::Interface(), 0));
    if (!result)
        throw Exception(u"The factory made no %1 template"_s.arg(QLatin1String(TTemplateRouteKind<I>::Word)));
    return result;
}

// The document a client gets: the template's own form, and its row ID, which the forms never
// hold, so that the maker of a new template learns its number.
template <class I>
Ref<IPersistentStorage> TemplateReply(I& iTemplate)
{
    Ref<IPersistentStorage> result = iTemplate.Save(0);
    result->AsObject()->SetString(u"ID"_s, iTemplate.GetID());
    return result;
}

template <class I>
bool TemplateRowExists(TSQLDBBackend& iBackend, std::int32_t iID)
{
    Ref<ISQLPreparedStatement> query = iBackend.Prepare(TemplateSQL<I>("SELECT 1 FROM %T WHERE idx=:idx"));
    query->SetIntByName(u"idx"_s, iID);
    return query->ExecuteQueryPrepared()->Next();
}

template <class I>
void GetTemplateList(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    Ref<IPersistentArray> result = CreatePersistentArray();
    Ref<ISQLResultSet> rows
        = iBackend
              .Prepare(
                  TemplateSQL<I>("SELECT idx, name, description FROM %T ORDER BY name {IF SQLite}COLLATE NOCASE{FI}"))
              ->ExecuteQueryPrepared();
    while (rows->Next()) {
        Ref<IPersistentObject> entry = result->AddObject();
        entry->SetString(u"ID"_s, rows->GetString(1));
        entry->SetString(u"Name"_s, rows->GetString(2));
        entry->SetString(u"Description"_s, rows->GetString(3));
    }
    ioContext.Result = result;
}

template <class I>
void PostTemplate(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireLevel(dbulManager);
    Ref<I> item = NewRouteTemplate<I>(iBackend);
    item->Load(ioContext.Request.UploadDocument.get());
    Ref<ISQLPreparedInsertStatement> insert = iBackend.GetConnection()->PrepareInsertStatement(
        u"idx"_s, TemplateSQL<I>("INSERT INTO %T (name, description, xmldata) VALUES (:name, :description, :xmldata)"));
    insert->SetStringByName(u"name"_s, item->GetName());
    insert->SetStringByName(u"description"_s, item->GetDescription());
    insert->SetMemoByName(u"xmldata"_s, item->GetXML(false));
    item->SetID(QString::number(insert->ExecuteInsert()));
    ioContext.Result = TemplateReply(*item);
}

template <class I>
void GetTemplate(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    const std::int32_t id = TemplateRouteID(ioContext);
    Ref<ISQLPreparedStatement> query
        = iBackend.Prepare(TemplateSQL<I>("SELECT name, description, xmldata FROM %T WHERE idx=:idx"));
    query->SetIntByName(u"idx"_s, id);
    Ref<ISQLResultSet> row = query->ExecuteQueryPrepared();
    if (!row->Next())
        ThrowTemplateInvalidID(ioContext.Groups.value(1));
    Ref<ISXMLDocument> document = LibraryBackend(iBackend).Factory()->CreateXMLDocumentFromString(row->GetMemo(3));
    Ref<I> item = NewRouteTemplate<I>(iBackend);
    item->LoadFromXML(document->GetDocumentElement().get());
    item->SetID(ioContext.Groups.value(1));
    item->SetName(row->GetString(1));
    item->SetDescription(row->GetString(2));
    ioContext.Result = TemplateReply(*item);
}

// A number that is not stored is refused as GET refuses it: an update that matched no row would
// tell the client its template was saved when nothing was.
template <class I>
void PutTemplate(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireLevel(dbulManager);
    TSQLDBBackend::RequireUpload(ioContext, ptObject);
    const std::int32_t id = TemplateRouteID(ioContext);
    if (!TemplateRowExists<I>(iBackend, id))
        ThrowTemplateInvalidID(ioContext.Groups.value(1));
    Ref<I> item = NewRouteTemplate<I>(iBackend);
    item->Load(ioContext.Request.UploadDocument.get());
    Ref<ISQLPreparedStatement> update = iBackend.Prepare(
        TemplateSQL<I>("UPDATE %T SET name=:name, description=:description, xmldata=:xmldata WHERE idx=:idx"));
    update->SetStringByName(u"name"_s, item->GetName());
    update->SetStringByName(u"description"_s, item->GetDescription());
    update->SetMemoByName(u"xmldata"_s, item->GetXML(false));
    update->SetIntByName(u"idx"_s, id);
    update->ExecuteUpdatePrepared();
}

// The assignments go first: every station's entries that name the template.
template <class I>
void DeleteTemplate(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireLevel(dbulManager);
    const std::int32_t id = TemplateRouteID(ioContext);
    for (const char* sql : {"DELETE FROM %A WHERE template=:idx", "DELETE FROM %T WHERE idx=:idx"}) {
        Ref<ISQLPreparedStatement> statement = iBackend.Prepare(TemplateSQL<I>(sql));
        statement->SetIntByName(u"idx"_s, id);
        statement->ExecuteUpdatePrepared();
    }
}

// A filter parameter: its number, or -1 (off) when absent or no number.
int TemplateFilterParameter(const TDBRouteContext& iContext, const QString& iName)
{
    bool ok = false;
    const int value = iContext.Parameters->GetValue(iName).trimmed().toInt(&ok);
    return ok ? value : -1;
}

template <class I>
void GetTemplateAssignment(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    const int day = TemplateFilterParameter(ioContext, u"day"_s);
    const int hour = TemplateFilterParameter(ioContext, u"hour"_s);
    Ref<IPersistentArray> result = CreatePersistentArray();
    Ref<ISQLPreparedStatement> query = iBackend.Prepare(TemplateSQL<I>(
        "SELECT DISTINCT ta.condition, ta.weekday, ta.hour, ta.template FROM %A ta JOIN %T t ON t.idx=ta.template "
        "WHERE ta.station=:station AND ta.subplaylist=:subplaylist"));
    query->SetIntByName(u"station"_s, ioContext.StationID);
    query->SetIntByName(u"subplaylist"_s, TSQLDBBackend::ToInt(ioContext.Groups.value(1)));
    Ref<ISQLResultSet> rows = query->ExecuteQueryPrepared();
    while (rows->Next()) {
        const int rowDay = rows->GetInt(2);
        const int rowHour = rows->GetInt(3);
        if ((day != -1 && rowDay != day) || (hour != -1 && rowHour != hour))
            continue;
        Ref<IPersistentObject> entry = result->AddObject();
        entry->SetString(u"Condition"_s, rows->GetString(1));
        entry->SetNumber(u"Day"_s, rowDay);
        entry->SetNumber(u"Hour"_s, rowHour);
        entry->SetString(u"Template"_s, rows->GetString(4));
    }
    ioContext.Result = result;
}

// A weekday or hour of an uploaded entry: a number (or a text holding one) that fits 32 bits;
// 0 when missing.
std::int32_t TemplateAssignmentInt(IPersistentObject& iEntry, const QString& iName)
{
    Ref<IPersistentStorage> value = iEntry.FindValue(iName);
    if (!value || value->GetType() == ptNull)
        return 0;
    if (value->GetType() == ptString)
        return TSQLDBBackend::ToInt(value->AsString()->GetValue());
    const std::int64_t number = value->AsNumber()->GetIntValue();
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
        throw EConvertError(u"'%1' is not a valid integer value"_s.arg(number));
    return std::int32_t(number);
}

// The whole assignment of the station's sub-playlist is replaced in the request's transaction:
// an entry that fails (a "Template" that is no number) takes the removal back with it.
template <class I>
void PutTemplateAssignment(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireStationLevel(ioContext, dbulManager);
    TSQLDBBackend::RequireUpload(ioContext, ptArray);
    const std::int32_t subPlaylist = TSQLDBBackend::ToInt(ioContext.Groups.value(1));
    Ref<ISQLPreparedStatement> clear
        = iBackend.Prepare(TemplateSQL<I>("DELETE FROM %A WHERE station=:station AND subplaylist=:subplaylist"));
    clear->SetIntByName(u"station"_s, ioContext.StationID);
    clear->SetIntByName(u"subplaylist"_s, subPlaylist);
    clear->ExecuteUpdatePrepared();
    Ref<ISQLPreparedStatement> insert = iBackend.Prepare(TemplateSQL<I>(
        "INSERT INTO %A (station, subplaylist, {iif (MySQL,`condition`,condition)}, weekday, hour, template) "
        "VALUES (:station, :subplaylist, :condition, :weekday, :hour, :template)"));
    Ref<IPersistentArray> entries = ioContext.Request.UploadDocument->AsArray();
    for (int i = 0; i < entries->GetCount(); ++i) {
        Ref<IPersistentObject> entry = entries->GetItem(i)->AsObject();
        insert->SetIntByName(u"station"_s, ioContext.StationID);
        insert->SetIntByName(u"subplaylist"_s, subPlaylist);
        insert->SetStringByName(u"condition"_s, entry->FindString(u"Condition"_s, {}));
        insert->SetIntByName(u"weekday"_s, TemplateAssignmentInt(*entry, u"Day"_s));
        insert->SetIntByName(u"hour"_s, TemplateAssignmentInt(*entry, u"Hour"_s));
        insert->SetIntByName(u"template"_s, TSQLDBBackend::ToInt(entry->FindString(u"Template"_s, {})));
        insert->ExecuteUpdatePrepared();
    }
}

template <class I>
void AddTemplateKindRoutes(std::vector<TDBRoute>& ioRoutes)
{
    const QString word = QLatin1String(TTemplateRouteKind<I>::Word);
    const auto route
        = [&](const char* iMethod, const QString& iPattern, void (*iHandler)(TSQLDBBackend&, TDBRouteContext&)) {
              ioRoutes.push_back(TDBRoute {QLatin1String(iMethod), QRegularExpression(iPattern.arg(word)), iHandler});
          };
    const QString list = u"^/templates/%1/items$"_s;
    const QString single = u"^/templates/%1/items/(\\d+)$"_s;
    const QString assignment = u"^/templates/%1/assignment/(\\d+)$"_s;
    route("GET", list, GetTemplateList<I>);
    route("POST", list, PostTemplate<I>);
    route("GET", single, GetTemplate<I>);
    route("PUT", single, PutTemplate<I>);
    route("DELETE", single, DeleteTemplate<I>);
    route("GET", assignment, GetTemplateAssignment<I>);
    route("PUT", assignment, PutTemplateAssignment<I>);
}

}  // namespace

void AddTemplateRoutes(std::vector<TDBRoute>& ioRoutes)
{
    AddTemplateKindRoutes<IDBTemplate>(ioRoutes);
    AddTemplateKindRoutes<IDBMusicTemplate>(ioRoutes);
    AddTemplateKindRoutes<IDBTransitionTemplate>(ioRoutes);
}
