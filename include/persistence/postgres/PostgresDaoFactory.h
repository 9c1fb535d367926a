#pragma once

#include <string>

#include "persistence/dao/DaoTypes.h"
#include "persistence/dao/IDaoFactory.h"
#include "persistence/postgres/PostgresExport.h"

class IDao;

// A backend DAO factory whose DAOs keep a schema's values in a PostgreSQL
// database (9.5 or later), shared by every device that points at it. Install
// it with DaoFactoryRegistry::setBackendDaoFactory(new PostgresDaoFactory(...)).
//
// conninfo is a libpq connection string, either key=value pairs
// ("host=/run/pg dbname=app user=app password=...") or a postgresql:// URI.
// Nothing is contacted until create is called. The password it holds is never
// written to the log nor put into any error message.
//
// create connects (one connection per DAO), creates the backend's tables when
// they are missing, and finds the schema by domain and name or registers it:
//   - server unreachable or connection string unusable: status
//     DAO_SOURCE_NOT_AVAILABLE, returns null, throws nothing;
//   - schema held with another scope type: DAO_SCHEMA_NOT_AVAILABLE, null;
//   - schema held: its stored properties are written over the context's,
//     status DAO_REMOTE_METADATA_RETRIEVED, returns the DAO;
//   - schema not held: it is registered with the context's properties except
//     "AUTO_FLUSH" and "SCOPE_TYPE" (which belong to each caller), status
//     DAO_OK, returns the DAO;
//   - any other failure of the server: a _BaseDaoException family member.
// The returned DAO is owned by the caller. An empty domain id is taken as
// "ORL_DOMAIN", as the schema does for its local store.
//
// The DAO applies each change set in one transaction; its reads replace the
// caller's list with what the server holds. It serializes its own operations,
// and after a lost connection the next operation reconnects.
//
// Several hosts ("host=a,b port=5432,5433", as libpq takes them) are tried in
// turn; a string that names several and sets no target_session_attrs asks for
// read-write, so every operation goes to the primary. After the primary is
// lost the operation in progress fails and each later one tries every host
// again, so the first one after a promotion is served by the new primary. A
// write refused as read-only also makes the next operation connect again. A
// commit the server answers with a warning (a cancelled wait for a
// synchronous standby) fails the change set: the server may hold it, but it
// was not confirmed as replicated.
//
// Threads: create may be called from several threads at once.
class PERSISTENCE_POSTGRES_API PostgresDaoFactory : public IDaoFactory {
public:
    explicit PostgresDaoFactory(const std::string& conninfo);
    IDao* create(DaoContext& context, DaoStatus& status) override;
    ~PostgresDaoFactory() override;

private:
    std::string conninfo_;
    std::string shownConninfo_;  // conninfo_ without the password, for the log
};
