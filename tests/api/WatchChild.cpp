// A second process for the watch tests.
//   WatchChild <folder> write <schema> <changeSets>
//     on the public interface: change set i stores k<i>; every tenth also
//     k<i>b and k<i>c, in one flush.
//   WatchChild <folder> hold <milliseconds>
//     holds <folder>/data.bin exclusively through SQLite for that long, after
//     it wrote the file <folder>/held once it had the lock.
// Exit codes: 0 done, 3 error, 4 bad arguments.

#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "persistence/persistence.h"

namespace {

int write(const std::string& folder, const std::string& schemaName, int changeSets) {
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
}

int hold(const std::string& folder, int milliseconds) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2((folder + "/data.bin").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owned(db, &sqlite3_close);
    if (opened != SQLITE_OK) return 3;
    sqlite3_busy_timeout(db, 20000);
    if (sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) return 3;
    std::ofstream(folder + "/held") << "held\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 5 && std::string(argv[2]) == "write") return write(argv[1], argv[3], std::stoi(argv[4]));
        if (argc == 4 && std::string(argv[2]) == "hold") return hold(argv[1], std::stoi(argv[3]));
        return 4;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 3;
    }
}
