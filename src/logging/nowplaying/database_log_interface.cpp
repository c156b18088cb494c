/*
 * Turns a logging event into one parameterised SQL statement and queues its execution. PrepareSend
 * has BindStatement expand the template while the event is at hand, then passes the result and the
 * connection string by value to the base's Send. The queued job opens the connection, binds the
 * values by name and executes. An exception thrown in the job is caught by the handler set up in
 * Send, which logs it.
 */
#include "logging/nowplaying/database_log_interface.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"  // TranslateText
#include "classes/model/instance_data.h"
#include "classes/persist/field_table.h"
#include "sql/core/sql_base.h"
#include "sql/core/sql_interface.h"
#include "tools/expand/expand_variables.h"

using namespace SendalonTypes;

void TDatabaseLogInterface::DeclareClass(TClassDecl& c)
{
    c.ID("Database").Description("SQL Database").Add(PersistentFields<TDatabaseLogInterface>());
}

void TDatabaseLogInterface::DeclareFields(TFieldDecl<TDatabaseLogInterface>& f)
{
    using C = TDatabaseLogInterface;
    f.String(&C::fURL, "URL", "").Change(ctSettings);
    f.String(&C::fStatement, "Statement", "").Change(ctSettings);
}

TDatabaseLogInterface::TDatabaseLogInterface(IInstanceData* iInstance) : TSendingLogInterface(iInstance) { }

QString TDatabaseLogInterface::DoGetCaption() { return TranslateText("SQL Database"); }

// A non-empty Statement wins and StopStatement is not looked at. When the older key is used, the
// scope is replaced as a whole rather than extended; with both keys empty it stays as it was.
void TDatabaseLogInterface::DoSetConfig(IConfigValues* iConfig)
{
    TSendingLogInterface::DoSetConfig(iConfig);
    if (!fStatement.isEmpty())
        return;
    fStatement = iConfig->ReadString(QStringLiteral("StopStatement"), QString());
    if (!fStatement.isEmpty())
        fScope = TLoggingScopeOptions{SendalonTypes::lsoOnStop};
}

TDatabaseLogInterface::TBoundStatement TDatabaseLogInterface::BindStatement(const TInternalLoggingEvent& iEvent)
{
    // The variables are those of every other output (the same item for each run of "+"); only
    // their values go apart from the SQL.
    TBoundStatement result;
    // The callback appends the value before it builds the placeholder, so the count is already the
    // one-based number: the first value makes the list 1 long and yields ":p1", the second yields
    // ":p2". The returned text takes the variable's place in the SQL.
    result.SQL = ExpandLoggingVarsWith(Instance(), TExpandVariablesContext::FromLoggingEvent(iEvent.Event),
                                       iEvent.Items.get(), fStatement, [&](QString&& iValue) {
                                           result.Values << std::move(iValue);
                                           return QStringLiteral(":p%1").arg(result.Values.size());
                                       });
    return result;
}

void TDatabaseLogInterface::PrepareSend(const TInternalLoggingEvent& iEvent)
{
    // The job runs later on the worker, so it works on copies of the address and the bound
    // statement instead of reading the fields or the event.
    const TBoundStatement bound = BindStatement(iEvent);
    const QString url = fURL;
    if (Instance() && Instance()->HasOption(goDebugMode) && Instance()->GetSystemLog())
        Instance()->GetSystemLog()->Log(lcInfo, QStringLiteral("Database log: url=%1").arg(RedactConnectionString(url)));
    Send({QStringLiteral("Database log %s: %s"), url, [url, bound](const auto&) {
              Ref<ISQLConnection> connection = CreateSQLConnection(url);
              Ref<ISQLPreparedStatement> statement = connection->PrepareStatement(bound.SQL);
              // Must mirror the numbering of BindStatement: Values[0] goes to "p1". The name is
              // given here without the colon that marks it in the SQL.
              for (int i = 0; i < bound.Values.size(); ++i)
                  statement->SetStringByName(QStringLiteral("p%1").arg(i + 1), bound.Values[i]);
              statement->ExecuteUpdatePrepared();
          }});
}
