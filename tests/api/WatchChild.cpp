// A writer in a second process for the watch tests, on the public interface.
//   WatchChild <folder> write <schema> <changeSets>
// Change set i stores k<i>; every tenth also k<i>b and k<i>c, in one flush.
// Exit codes: 0 done, 3 error, 4 bad arguments.

#include <iostream>
#include <map>
#include <string>

#include "persistence/persistence.h"

int main(int argc, char** argv) {
    if (argc != 5 || std::string(argv[2]) != "write") return 4;
    const std::string folder = argv[1], schemaName = argv[3];
    const int changeSets = std::stoi(argv[4]);
    try {
        ConfigService::useValues(ConfigService::SYSTEM, {{"Directories/VarPath", folder}});
        std::map<std::string, std::string> properties{{"AUTO_FLUSH", "NO"}};
        KeyValueSchema schema = PersistentManager::initLocal(schemaName, "dom", "app", "user", properties);
        for (int i = 0; i < changeSets; ++i) {
            const std::string key = "k" + std::to_string(i);
            schema.set(key, i);
            if (i % 10 == 0) {
                schema.set(key + "b", i);
                schema.set(key + "c", i);
            }
            schema.flush();
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 3;
    }
}
