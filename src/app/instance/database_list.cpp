#include "app/instance/database_list.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "classes/xml/strings.h"

namespace {

void LogLine(IInstanceData* iInstance, TLogCategory iCategory, const QString& iText)
{
    if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr)
        log->Log(iCategory, iText);
}

}  // namespace

void TDatabaseList::DeclareClass(TClassDecl& c)
{
    c.Add<PersistentXMLNodeNameAttribute>(QStringLiteral("Databases"))
        .Add<ListGUIDAttribute>(IID_IDatabaseList)
        .Add<ItemGUIDAttribute>(IID_IDatabase);
}

TDatabaseList::TDatabaseList(IInstanceData* iInstance, bool iOwnsObjects) : TConfigObjectList(iInstance, iOwnsObjects)
{ }

TDatabaseList::~TDatabaseList() = default;

Ref<IDatabase> TDatabaseList::GetDatabase(int iIndex)
{
    return QueryRef<IDatabase>(GetItem(iIndex));
}

void TDatabaseList::ConnectAllSync()
{
    // The items are taken out first: the databases share the list's lock, and a connect to a
    // server that does not answer must keep neither lookups nor the other databases waiting.
    std::vector<Ref<IDatabase>> databases;
    {
        TReadScope read(*this);
        for (int i = 0; i < ItemCount(); ++i)
            if (Ref<IDatabase> database = QueryRef<IDatabase>(ItemAt(i)))
                databases.push_back(database);
    }
    for (const Ref<IDatabase>& database : databases) {
        if (!database->GetEnabled())
            continue;
        try {
            database->SetActiveSync();
        } catch (const std::exception&) {
            LogLine(Instance(), lcError,
                    FormatPercentS(TranslateText("Error connecting to database %s: %s"),
                                   {database->GetCaption(), CurrentExceptionText()}));
            // Switched on, its connect thread goes on trying.
            database->SetActive(true);
        }
    }
    SetActive(true);
}

Ref<IDatabase> TDatabaseList::FindByUniqueID(const QString& iUniqueID)
{
    TReadScope read(*this);
    for (int i = 0; i < ItemCount(); ++i)
        if (Ref<IDatabase> database = QueryRef<IDatabase>(ItemAt(i)); database && database->GetUniqueID() == iUniqueID)
            return database;
    return {};
}

Ref<IDatabase> TDatabaseList::FindByUniqueIDCached(const QString& iUniqueID, bool, IDatabase* iExcept)
{
    std::lock_guard lock(fCacheMutex);
    for (const Ref<IDatabase>& database : fCache)
        if (database.get() != iExcept && (iUniqueID.isEmpty() || database->GetUniqueID() == iUniqueID))
            return database;
    return {};
}

void TDatabaseList::IncUpdateState()
{
    TConfigObjectList::IncUpdateState();
    std::vector<Ref<IDatabase>> databases;
    for (int i = 0; i < ItemCount(); ++i)
        if (Ref<IDatabase> database = QueryRef<IDatabase>(ItemAt(i)))
            databases.push_back(database);
    Ref<IStrings> seen = MakeRef<TStringsAdapter>();
    for (const Ref<IDatabase>& database : databases) {
        const QString id = database->GetUniqueID();
        if (seen->IndexOf(id) < 0)
            seen->Add(id);
        else
            LogLine(Instance(), lcError,
                    FormatPercentS(TranslateText("There are two or more databases with the same database ID (%s) "
                                                 "registered in the configuration. This will lead to unexpected "
                                                 "behaviour."),
                                   {id}));
    }
    std::lock_guard lock(fCacheMutex);
    fCache = std::move(databases);
}

void TDatabaseList::BeforeDestruction()
{
    {
        std::lock_guard lock(fCacheMutex);
        fCache.clear();
    }
    TConfigObjectList::BeforeDestruction();
}
