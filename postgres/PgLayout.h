#pragma once

#include "PgSession.h"

namespace persistence_pg {

// Creates the backend's tables and indexes when any is missing. Creators in
// several processes at once are serialized by a transaction-scoped advisory
// lock, so none fails on another's half-made table. Throws _BaseDaoException.
void ensureLayout(Session& session);

}  // namespace persistence_pg
