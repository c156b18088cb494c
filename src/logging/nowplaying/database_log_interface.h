#pragma once
// The database log: one SQL statement (an INSERT into a play history, say) per event. Every
// variable of the statement's template becomes a bound parameter ":p1", ":p2"... holding its
// value as text, never text pasted into the SQL, so quotes, percent signs and any script arrive
// as they are. Each event opens its own connection on the output's worker.
#include "logging/nowplaying/sending_log_interface.h"

#include <QtCore/QStringList>

class TDatabaseLogInterface : public TSendingLogInterface {
    SENDALON_CLASS(TDatabaseLogInterface, TSendingLogInterface)
public:
    // Class ID "Database", description "SQL Database"; fields "URL" (the connection string)
    // and "Statement".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TDatabaseLogInterface>& f);

    explicit TDatabaseLogInterface(IInstanceData* iInstance);

    // The statement with ":pN" in place of each variable, and the values in order.
    struct TBoundStatement {
        QString SQL;
        QStringList Values;
    };
    TBoundStatement BindStatement(const TInternalLoggingEvent& iEvent);

protected:
    ~TDatabaseLogInterface() override = default;
    QString DoGetCaption() override;
    // Older stations may carry only "StopStatement", which then reports stops alone.
    void DoSetConfig(IConfigValues* iConfig) override;
    void PrepareSend(const TInternalLoggingEvent& iEvent) override;

    QString fURL;
    QString fStatement;
};
