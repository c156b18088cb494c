#pragma once
// Connections to database servers kept open between the access client's backends.
//
// Without a persistent backend every request makes a backend on a connection of its own. On a
// database server each new connection costs a server process or thread, the password exchange
// (PostgreSQL's SCRAM hashes thousands of rounds on both sides) and cold catalogue caches: tens
// of milliseconds, more than most requests themselves. So a connection whose backend is done
// goes to a short idle list of its connection string, and the next backend takes it from there.
#include "sql/core/sql_interface.h"

#include <QtCore/QString>

#include <functional>

// A connection of iConnectionString: a kept one that still answers the server's ping, or a new
// one from iOpen. The one handed out wraps the real connection; when its last reference goes,
// the real one is kept for the next caller only when a backend used it and ended with every
// temporary table it took given back (ISQLKeptSession), nothing else holds it, and it is in no
// transaction and not lost. At most kMaxKeptPerString per string are kept; one idle for more
// than kKeptSeconds is closed at the next take or give-back of any string, and all of a string's
// when its last user goes (EndKeptConnectionsUse).
Ref<ISQLConnection> TakeKeptConnection(const QString& iConnectionString, const std::function<Ref<ISQLConnection>()>& iOpen);

// The users of a connection string (the access clients on it): while none is left, nothing is
// kept for it and what was kept is closed.
void BeginKeptConnectionsUse(const QString& iConnectionString);
void EndKeptConnectionsUse(const QString& iConnectionString);

// How many connections of the string are kept now (for tests).
int KeptConnectionCount(const QString& iConnectionString);

constexpr int kMaxKeptPerString = 4;
constexpr int kKeptSeconds = 60;
