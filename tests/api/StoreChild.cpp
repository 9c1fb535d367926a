// A second process for the schema tests, built on the public interface only.
//   StoreChild <folder> write <schema> <key> <text>   stores a String value
//   StoreChild <folder> read <schema> <key> <text>    exit 0 when key holds it
// Exit codes: 0 done, 2 value differs, 3 error, 4 bad arguments.

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "persistence/persistence.h"

int main(int argc, char** argv) {
    if (argc != 6) return 4;
    const std::string folder = argv[1], mode = argv[2], schemaName = argv[3], key = argv[4], text = argv[5];
    try {
        ConfigService::useValues(ConfigService::SYSTEM, {{"Directories/VarPath", folder}});
        KeyValueSchema schema = PersistentManager::initLocal(schemaName, "dom", "app", "user");
        if (mode == "write") {
            schema.set(key, text);
            return 0;
        }
        if (mode == "read") {
            std::vector<Schema::internal_proxy> entries;
            schema.get(key, entries);
            if (entries.size() == 1 && Schema::decodeValue<std::string>(entries[0].value) == text) return 0;
            std::cerr << "read " << entries.size() << " entries\n";
            return 2;
        }
        return 4;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 3;
    }
}
