// Another device, in a process of its own, for the backend's end-to-end tests:
// it makes a local-remote schema through PersistentManager::init with the
// backend on the server of PERSISTENCE_PG_TEST_DSN (read from the environment,
// so the password never shows on a command line), with the property
// COLOR=blue, and stores one String value.
//   pg_device_child <folder> <domain> <schema> <key> <text>
// Exit codes: 0 done, 3 error, 4 bad arguments.

#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "persistence/persistence.h"
#include "persistence/postgres/PostgresDaoFactory.h"

int main(int argc, char** argv) {
    const char* dsn = std::getenv("PERSISTENCE_PG_TEST_DSN");
    if (argc != 6 || dsn == nullptr || *dsn == '\0') return 4;
    const std::string folder = argv[1], domain = argv[2], schemaName = argv[3], key = argv[4], text = argv[5];
    try {
        ConfigService::useValues(ConfigService::SYSTEM, {{"Directories/VarPath", folder}});
        DaoFactoryRegistry::setBackendDaoFactory(new PostgresDaoFactory(dsn));
        std::map<std::string, std::string> properties{{"SCOPE_TYPE", "3"}, {"COLOR", "blue"}};
        KeyValueSchema schema = PersistentManager::init(schemaName, domain, "app", "user", false, properties);
        schema.set(key, text);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 3;
    }
}
