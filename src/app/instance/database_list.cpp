#include "app/instance/database_list.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "classes/threads/simple_thread.h"
#include "classes/xml/strings.h"

#include <condition_variable>
#include <memory>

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
            if (Ref<IDatabase> database = QueryRef<IDatabase>(ItemAt(i)); database && database->GetEnabled())
                databases.push_back(database);
    }

    // Each connect on a thread of its own; the threads touch nothing but their database and
    // this round's results, so one that outlives the wait harms nobody.
    struct TRound {
        std::mutex Mutex;
        std::condition_variable Changed;
        std::vector<char> Done;
        QStringList Errors;  // empty: connected
        std::size_t Left = 0;
    };
    auto round = std::make_shared<TRound>();
    round->Done.assign(databases.size(), 0);
    for (std::size_t i = 0; i < databases.size(); ++i)
        round->Errors << QString();
    round->Left = databases.size();
    std::vector<std::thread> threads;
    threads.reserve(databases.size());
    for (std::size_t i = 0; i < databases.size(); ++i)
        threads.emplace_back([round, database = databases[i], i] {
            QString error;
            try {
                database->SetActiveSync();
            } catch (...) {
                // Whatever a connection throws, it must not leave this thread: an exception
                // escaping a std::thread ends the program.
                error = CurrentExceptionText();
                if (error.isEmpty())
                    error = TranslateText("unknown error");
            }
            std::lock_guard lock(round->Mutex);
            round->Done[i] = 1;
            round->Errors[int(i)] = error;
            --round->Left;
            round->Changed.notify_all();
        });

    std::vector<char> done;
    QStringList errors;
    {
        std::unique_lock lock(round->Mutex);
        round->Changed.wait_for(lock, kConnectAllLimit, [&] { return round->Left == 0; });
        done = round->Done;
        errors = round->Errors;
    }
    for (std::size_t i = 0; i < databases.size(); ++i) {
        if (done[i] && errors[int(i)].isEmpty())
            continue;
        const QString reason = done[i] ? errors[int(i)] : TranslateText("no answer at start-up");
        LogLine(Instance(), lcError, FormatPercentS(TranslateText("Error connecting to database %s: %s"),
                                                    {databases[i]->GetCaption(), reason}));
        // Switched on, its connect thread goes on trying (a start-up connect that ends later
        // finds itself overtaken and is dropped).
        databases[i]->SetActive(true);
    }
    for (std::size_t i = 0; i < threads.size(); ++i) {
        if (done[i])
            threads[i].join();
        else
            fLateConnects.push_back(std::move(threads[i]));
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
    for (std::thread& late : fLateConnects)
        late.join();
    fLateConnects.clear();
    {
        std::lock_guard lock(fCacheMutex);
        fCache.clear();
    }
    TConfigObjectList::BeforeDestruction();
}
