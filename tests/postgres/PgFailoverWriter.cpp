// The client side of the failover run (scripts/pg-failover.sh): writers that
// keep writing while the primary is killed and a standby promoted, and the
// check that everything a writer was told was stored is on the new primary.
//
//   pg_failover_writer write <folder> <domain> <writer>
//   pg_failover_writer verify <folder> <domain> <writers> <ack-folder>
//   pg_failover_writer cancelled-commit <folder> <domain>
//
// Both read the connection string from PERSISTENCE_PG_TEST_DSN, so the
// password never shows on a command line; it must set connect_timeout.
//
// write: one local-remote schema made through PersistentManager::init and one
// backend DAO of the same scope (application "writer-<writer>"), used in turn
// until SIGTERM. Odd steps set one key through the schema (a flush of one
// command); even steps send the DAO a change set of three keys. Every
// operation that returned is appended to <folder>/acknowledged as "S <step>"
// or "C <step>" before the next one starts. A refused operation must carry
// the schema's flush message (schema) or the backend's prefix (DAO), must
// return within the connection time-out of every host plus a margin, and
// must not show the password. On SIGTERM it prints one summary line and
// exits: 0 when every refusal was as expected, 1 otherwise.
//
// verify: for each writer, every acknowledged step is on the server with
// exactly the values written, every value the server holds is one that was
// written, and every change set the server holds is there whole. Prints one
// line per writer and a total; exits 0 when all holds, 1 otherwise.
//
// cancelled-commit (run while the standby's WAL receiver is stopped): a
// change set of writer 1 on a connection named pg-failover-cancelled-commit,
// whose commit waits for the standby until the caller cancels it
// (pg_cancel_backend). Exits 0 when it was refused as not confirmed, 1 when it
// was acknowledged or failed otherwise.
//
// Exit code 4: bad arguments or environment; 3: the schema or the DAO could
// not be made.

#include <libpq-fe.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "persistence/persistence.h"
#include "persistence/postgres/PostgresDaoFactory.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kDsnVariable = "PERSISTENCE_PG_TEST_DSN";
const char* const kSchemaName = "failover";
const char* const kSchemaRefused = "KeyValueSchema flush() error due to: PostgreSQL backend: ";
const char* const kBackendRefused = "PostgreSQL backend: ";
const char* const kAckFile = "acknowledged";
const char* const kCancelledCommitName = "pg-failover-cancelled-commit";
const char* const kCommitWarned =
    "PostgreSQL backend: committing a transaction failed: the server warned: ";
const char* const kParts[] = {"a", "b", "c"};
constexpr int kMarginMs = 2000;
constexpr int kPauseAfterRefusalMs = 20;

volatile std::sig_atomic_t stopRequested = 0;
void requestStop(int) { stopRequested = 1; }

struct Dsn {
    std::string conninfo;
    std::string password;
    int hosts = 0;
    int connectTimeoutSeconds = 0;
};

bool readDsn(Dsn& dsn) {
    const char* value = std::getenv(kDsnVariable);
    if (value == nullptr || *value == '\0') return false;
    dsn.conninfo = value;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(value, &error);
    if (error != nullptr) PQfreemem(error);
    if (options == nullptr) return false;
    std::string host;
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (o->val == nullptr) continue;
        const std::string keyword = o->keyword;
        if (keyword == "password") dsn.password = o->val;
        if (keyword == "host") host = o->val;
        if (keyword == "connect_timeout") dsn.connectTimeoutSeconds = std::atoi(o->val);
    }
    PQconninfoFree(options);
    dsn.hosts = static_cast<int>(std::count(host.begin(), host.end(), ',')) + 1;
    return dsn.connectTimeoutSeconds > 0;
}

std::string appOf(const std::string& writer) { return "writer-" + writer; }

std::string schemaKey(long step) { return "s-" + std::to_string(step); }
std::string changeSetKey(long step, const char* part) {
    return "c-" + std::to_string(step) + "-" + part;
}

// What a key holds when written whole: it names its writer, its step and its
// part, and is long enough that a cut would show.
std::string payload(const std::string& writer, const std::string& key) {
    std::string text = "writer " + writer + " key " + key + " |";
    while (text.size() < 160) text += "0123456789";
    return Schema::encodeString(text + "|");
}

DaoContext contextFor(const std::string& domain, const std::string& writer) {
    DaoContext context;
    context.appId = appOf(writer);
    context.userId = "user";
    context.schemaName = kSchemaName;
    context.domainId = domain;
    context.properties = {{"STORAGE_STRATEGY", "LOCAL_REMOTE"}};
    return context;
}

std::unique_ptr<IDao> backendDao(const Dsn& dsn, const std::string& domain,
                                 const std::string& writer) {
    PostgresDaoFactory factory(dsn.conninfo);
    DaoContext context = contextFor(domain, writer);
    DaoStatus status = DAO_OK;
    std::unique_ptr<IDao> dao(factory.create(context, status));
    if (!dao)
        throw std::runtime_error("the backend DAO was not made, status " + std::to_string(status));
    return dao;
}

std::vector<DAOCommand> changeSetOf(const std::string& writer, long step) {
    std::vector<DAOCommand> commands;
    for (const char* part : kParts) {
        DAOCommand command;
        command.key = changeSetKey(step, part);
        command.value = payload(writer, command.key);
        command.type = DAOCommand::SET;
        commands.push_back(command);
    }
    return commands;
}

long millisSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

int write(const Dsn& dsn, const std::string& folder, const std::string& domain,
          const std::string& writer) {
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    ConfigService::useValues(ConfigService::SYSTEM, {{"Directories/VarPath", folder}});
    DaoFactoryRegistry::setBackendDaoFactory(new PostgresDaoFactory(dsn.conninfo));
    std::unique_ptr<KeyValueSchema> schema;
    std::unique_ptr<IDao> dao;
    try {
        std::map<std::string, std::string> properties{{"SCOPE_TYPE", "3"}};
        schema = std::make_unique<KeyValueSchema>(
            PersistentManager::init(kSchemaName, domain, appOf(writer), "user", false, properties));
        dao = backendDao(dsn, domain, writer);
    } catch (const std::exception& e) {
        std::cerr << "writer " << writer << ": " << e.what() << '\n';
        return 3;
    }

    std::ofstream acknowledged(folder + "/" + kAckFile, std::ios::app);
    const long boundMs =
        static_cast<long>(dsn.hosts) * dsn.connectTimeoutSeconds * 1000 + kMarginMs;
    long acks = 0, refusals = 0, faults = 0, longestOutageMs = 0, longestRefusalMs = 0;
    Clock::time_point lastAck = Clock::now();
    bool inOutage = false;
    for (long step = 1; !stopRequested; ++step) {
        const bool throughSchema = step % 2 == 1;
        const Clock::time_point start = Clock::now();
        std::string refusal;
        const char* expectedPrefix = throughSchema ? kSchemaRefused : kBackendRefused;
        try {
            if (throughSchema) {
                const std::string key = schemaKey(step);
                schema->setSerialized(key, payload(writer, key));
            } else {
                dao->changeSet(changeSetOf(writer, step));
            }
        } catch (const Schema::_update_exception& e) {
            refusal = e.what();
            if (!throughSchema) expectedPrefix = "(no schema error from the DAO)";
        } catch (const _BaseDaoException& e) {
            refusal = e.what();
            if (throughSchema) expectedPrefix = "(no DAO error from the schema)";
        } catch (const std::exception& e) {
            refusal = e.what();
            expectedPrefix = "(a schema or DAO error)";
        }
        if (refusal.empty()) {
            acknowledged << (throughSchema ? "S " : "C ") << step << '\n' << std::flush;
            ++acks;
            if (inOutage) longestOutageMs = std::max(longestOutageMs, millisSince(lastAck));
            inOutage = false;
            lastAck = Clock::now();
            continue;
        }
        const long tookMs = millisSince(start);
        ++refusals;
        inOutage = true;
        longestRefusalMs = std::max(longestRefusalMs, tookMs);
        if (refusal.compare(0, std::string(expectedPrefix).size(), expectedPrefix) != 0) {
            ++faults;
            std::cerr << "writer " << writer << ": step " << step
                      << " refused with an unexpected error: " << refusal << '\n';
        }
        if (tookMs > boundMs) {
            ++faults;
            std::cerr << "writer " << writer << ": step " << step << " took " << tookMs
                      << " ms before it was refused (bound " << boundMs << " ms)\n";
        }
        if (!dsn.password.empty() && refusal.find(dsn.password) != std::string::npos) {
            ++faults;
            std::cerr << "writer " << writer << ": the password is in an error message\n";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPauseAfterRefusalMs));
    }
    if (inOutage) {
        ++faults;
        std::cerr << "writer " << writer << ": still refused when stopped\n";
    }
    std::cout << "writer " << writer << ": acknowledged " << acks << ", refused " << refusals
              << ", longest outage " << longestOutageMs << " ms, longest refused operation "
              << longestRefusalMs << " ms, faults " << faults << '\n';
    return faults == 0 ? 0 : 1;
}

struct Totals {
    long acknowledged = 0;
    long throughSchemas = 0;
    long found = 0;
    long unacknowledged = 0;
};

// Checks one writer; returns the number of faults and adds to the totals.
long verifyWriter(IDao& dao, const std::string& writer, const std::string& ackPath,
                  Totals& totals) {
    std::vector<DaoRecord> records;
    dao.getAll(records);
    std::map<std::string, std::string> stored;
    for (const auto& record : records) stored[record.key] = record.value;

    long faults = 0;
    std::ifstream acks(ackPath);
    if (!acks) {
        std::cerr << "writer " << writer << ": no acknowledgements at " << ackPath << '\n';
        return 1;
    }
    long writerAcks = 0, writerFound = 0;
    std::string kind;
    long step = 0;
    while (acks >> kind >> step) {
        ++writerAcks;
        std::vector<std::string> keys;
        if (kind == "S") {
            ++totals.throughSchemas;
            keys.push_back(schemaKey(step));
        } else {
            for (const char* part : kParts) keys.push_back(changeSetKey(step, part));
        }
        bool whole = true;
        for (const auto& key : keys) {
            const auto it = stored.find(key);
            if (it == stored.end() || it->second != payload(writer, key)) whole = false;
        }
        if (whole) {
            ++writerFound;
        } else {
            ++faults;
            std::cerr << "writer " << writer << ": acknowledged step " << kind << " " << step
                      << " is not on the server as written\n";
        }
    }

    // Whatever the server holds, acknowledged or not, is whole.
    std::map<std::string, int> partsPerChangeSet;
    long schemaKeys = 0;
    for (const auto& entry : stored) {
        if (entry.second != payload(writer, entry.first)) {
            ++faults;
            std::cerr << "writer " << writer << ": key " << entry.first
                      << " holds a value never written\n";
        }
        if (entry.first.compare(0, 2, "c-") == 0)
            ++partsPerChangeSet[entry.first.substr(0, entry.first.rfind('-'))];
        else
            ++schemaKeys;
    }
    for (const auto& changeSet : partsPerChangeSet) {
        if (changeSet.second != static_cast<int>(std::size(kParts))) {
            ++faults;
            std::cerr << "writer " << writer << ": change set " << changeSet.first
                      << " is there in part (" << changeSet.second << " of " << std::size(kParts)
                      << " keys)\n";
        }
    }
    const long unacknowledged =
        schemaKeys + static_cast<long>(partsPerChangeSet.size()) - writerFound;
    std::cout << "writer " << writer << ": acknowledged " << writerAcks << ", found " << writerFound
              << ", stored without acknowledgement " << unacknowledged << '\n';
    totals.acknowledged += writerAcks;
    totals.found += writerFound;
    totals.unacknowledged += unacknowledged;
    return faults;
}

int verify(const Dsn& dsn, const std::string& folder, const std::string& domain, int writers,
           const std::string& ackFolder) {
    ConfigService::useValues(ConfigService::SYSTEM, {{"Directories/VarPath", folder}});
    long faults = 0;
    Totals totals;
    for (int i = 1; i <= writers; ++i) {
        const std::string writer = std::to_string(i);
        try {
            auto dao = backendDao(dsn, domain, writer);
            faults += verifyWriter(*dao, writer, ackFolder + "/writer-" + writer + "/" + kAckFile,
                                   totals);
        } catch (const std::exception& e) {
            ++faults;
            std::cerr << "writer " << writer << ": cannot read the server: " << e.what() << '\n';
        }
    }
    std::cout << "verify: acknowledged " << totals.acknowledged << ", found " << totals.found
              << ", stored without acknowledgement " << totals.unacknowledged << ", faults "
              << faults << "; acknowledged through schemas " << totals.throughSchemas
              << ", as change sets of " << std::size(kParts) << " keys "
              << totals.acknowledged - totals.throughSchemas << '\n';
    return faults == 0 && totals.acknowledged > 0 ? 0 : 1;
}

// With the standby not confirming, a change set whose commit stops waiting
// for it (cancelled by an administrator) must be refused, never acknowledged.
int cancelledCommit(const Dsn& dsn, const std::string& folder, const std::string& domain) {
    ConfigService::useValues(ConfigService::SYSTEM, {{"Directories/VarPath", folder}});
    Dsn timed = dsn;
    timed.conninfo += std::string(" application_name=") + kCancelledCommitName;
    const std::string writer = "1";
    try {
        auto dao = backendDao(timed, domain, writer);  // the schema exists: nothing to commit
        dao->changeSet(changeSetOf(writer, 0));        // step 0: no writer uses it
    } catch (const _BaseDaoException& e) {
        const std::string expected = kCommitWarned;
        if (std::string(e.what()).compare(0, expected.size(), expected) == 0) {
            std::cout << "cancelled commit: refused: " << e.what() << '\n';
            return 0;
        }
        std::cerr << "cancelled commit: unexpected error: " << e.what() << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "cancelled commit: unexpected error: " << e.what() << '\n';
        return 1;
    }
    std::cerr << "cancelled commit: acknowledged although the standby never confirmed it\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Dsn dsn;
    if (!readDsn(dsn)) {
        std::cerr << kDsnVariable << " must be set to a connection string with connect_timeout\n";
        return 4;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "write") return write(dsn, args[1], args[2], args[3]);
    if (args.size() == 3 && args[0] == "cancelled-commit")
        return cancelledCommit(dsn, args[1], args[2]);
    if (args.size() == 5 && args[0] == "verify") {
        const int writers = std::atoi(args[3].c_str());
        if (writers > 0) return verify(dsn, args[1], args[2], writers, args[4]);
    }
    std::cerr << "usage: pg_failover_writer write <folder> <domain> <writer>\n"
                 "       pg_failover_writer verify <folder> <domain> <writers> <ack-folder>\n"
                 "       pg_failover_writer cancelled-commit <folder> <domain>\n";
    return 4;
}
