// Stores a few typed values in a store in a fresh temporary folder, opens the
// schema again and prints what it holds. Exits 0 only when everything read
// back is what was written.
#include <persistence/persistence.h>
#ifdef CONSUMER_WITH_POSTGRES
#include <persistence/postgres/PostgresDaoFactory.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main() {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path folder = fs::temp_directory_path() / ("persistence-consumer-" + std::to_string(stamp));
    fs::create_directories(folder);

    int status = 1;
    try {
#ifdef CONSUMER_WITH_POSTGRES
        // The backend links and installs; it connects only when a schema is made.
        DaoFactoryRegistry::setBackendDaoFactory(new PostgresDaoFactory("host=/nonexistent connect_timeout=1"));
        DaoFactoryRegistry::restoreDefaultBackendDaoFactory();
        std::cout << "postgres component: linked\n";
#endif
        // The library finds its database folder through the configuration.
        ConfigService::useValues(ConfigService::SYSTEM, {{"Directories/VarPath", folder.string()}});
        {
            KeyValueSchema schema = PersistentManager::initLocal("settings", "example", "consumer", "");
            schema.set("retries", 3);
            schema.set("name", std::string("consumer \"example\""));
            schema.set("verbose", true);
            schema.set("ratio", 0.75);
        }

        // A second schema object reads what the first one stored in the file.
        const KeyValueSchema schema = PersistentManager::initLocal("settings", "example", "consumer", "");
        const std::vector<Schema::internal_proxy> entries = schema.getAll();
        std::cout << "settings holds " << entries.size() << " entries\n";

        std::map<std::string, std::string> values;
        for (const Schema::internal_proxy& entry : entries) values[entry.key] = entry.value;
        const bool match = entries.size() == 4 && Schema::decodeValue<int>(values.at("retries")) == 3 &&
                           Schema::decodeValue<std::string>(values.at("name")) == "consumer \"example\"" &&
                           Schema::decodeValue<bool>(values.at("verbose")) &&
                           Schema::decodeValue<double>(values.at("ratio")) == 0.75;
        std::cout << "retries = " << Schema::decodeValue<int>(values.at("retries")) << '\n'
                  << "name = " << Schema::decodeValue<std::string>(values.at("name")) << '\n'
                  << "verbose = " << std::boolalpha << Schema::decodeValue<bool>(values.at("verbose")) << '\n'
                  << "ratio = " << Schema::decodeValue<double>(values.at("ratio")) << '\n'
                  << (match ? "read back: OK" : "read back: MISMATCH") << '\n';
        status = match ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "consumer: " << e.what() << '\n';
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
