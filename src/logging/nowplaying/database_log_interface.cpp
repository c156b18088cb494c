#include "logging/nowplaying/database_log_interface.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"  // TranslateText
#include "classes/model/instance_data.h"
#include "classes/persist/field_table.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "sql/core/sql_base.h"
#include "sql/core/sql_interface.h"
#include "tools/expand/expand_variables.h"

#include <QtCore/QRegularExpression>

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
    // "%", a run of "+" (the item that many places on), the variable and an optional parameter.
    static const QRegularExpression VARIABLE(QStringLiteral("%(\\+*)(\\S)(\\{(.*?)\\})?"),
                                             QRegularExpression::DotMatchesEverythingOption);
    TBoundStatement result;
    TExpandVariablesContext context = TExpandVariablesContext::FromLoggingEvent(iEvent.Event);
    const TDateTime playedFrom = context.CurrentTime - context.ActualDuration / 86400.0;
    IPlaylist* items = iEvent.Items.get();
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = VARIABLE.globalMatch(fStatement); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result.SQL += fStatement.mid(at, match.capturedStart() - at);
        result.SQL += QStringLiteral(":p%1").arg(result.Values.size() + 1);
        const int ahead = int(match.capturedLength(1));
        Ref<IPlaylistItem> item;
        if (items && ahead < items->GetCount()) {
            item = items->GetItem(ahead);
            context.StartTime = ahead >= 1 ? items->GetMetadata(ahead)->GetStartTime(sttExpected) : playedFrom;
        } else if (!items && ahead == 0) {
            item = iEvent.Event.Item;
            context.StartTime = playedFrom;
        } else {
            context.StartTime = iEvent.Event.CurrentTimestamp;
        }
        result.Values << ExpandVar(Instance(), context, item.get(), match.captured(2).at(0), match.captured(4));
        at = match.capturedEnd();
    }
    result.SQL += fStatement.mid(at);
    return result;
}

void TDatabaseLogInterface::PrepareSend(const TInternalLoggingEvent& iEvent)
{
    const TBoundStatement bound = BindStatement(iEvent);
    const QString url = fURL;
    if (Instance() && Instance()->HasOption(goDebugMode) && Instance()->GetSystemLog())
        Instance()->GetSystemLog()->Log(lcInfo, QStringLiteral("Database log: url=%1").arg(RedactConnectionString(url)));
    Send({QStringLiteral("Database log %s: %s"), url, [url, bound](const auto&) {
              Ref<ISQLConnection> connection = CreateSQLConnection(url);
              Ref<ISQLPreparedStatement> statement = connection->PrepareStatement(bound.SQL);
              for (int i = 0; i < bound.Values.size(); ++i)
                  statement->SetStringByName(QStringLiteral("p%1").arg(i + 1), bound.Values[i]);
              statement->ExecuteUpdatePrepared();
          }});
}
