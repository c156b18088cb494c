#pragma once
// A connection kept open for later users (the access client keeps the connections of database
// servers between its backends): what its session holds that the next user may take over.
#include "classes/model/interface.h"

#include <QtCore/QString>

#include <map>
#include <vector>

class ISQLKeptSession : public virtual IInterface {
public:
    // Empty temporary tables the session's earlier users made and gave back, by their shape.
    using TTempTables = std::map<QString, std::vector<QString>>;

    // The tables kept in the session; the session holds none afterwards.
    virtual TTempTables TakeTempTables() = 0;
    // Hands the tables over for the next user. iReusable false: the session holds tables or
    // state nobody knows of, and is closed instead of kept.
    virtual void PutTempTables(TTempTables iTables, bool iReusable) = 0;
};
