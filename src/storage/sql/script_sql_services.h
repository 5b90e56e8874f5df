// The SQL classes' engine side (api/library/data/sql_services.h) over this
// folder's job layer: a connection is a `SqlConnectionCore` whose outcome
// hooks call the script side's listener, a statement a `SqlStatementCore`.
#pragma once

#include "api/library/data/sql_services.h"

namespace tq::sql {

ScriptSqlServices& scriptSqlServices();

}  // namespace tq::sql
