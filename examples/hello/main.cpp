// Creates a store in a fresh folder (or the folder given as the first
// argument), writes a few typed values through a local schema and prints what
// the store then holds.
#include <persistence/persistence.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path freshFolder() {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path folder = fs::temp_directory_path() / ("persistence-hello-" + std::to_string(stamp));
    fs::create_directories(folder);
    return folder;
}

// The serialized typed value in a readable form: its type and its value.
std::string describe(const std::string& serialized) {
    struct Reader {
        const char* type;
        std::string (*read)(const std::string&);
    };
    static const Reader readers[] = {
        {"bool", [](const std::string& t) { return std::string(Schema::decodeBool(t) ? "true" : "false"); }},
        {"int", [](const std::string& t) { return std::to_string(Schema::decodeInt(t)); }},
        {"uint", [](const std::string& t) { return std::to_string(Schema::decodeUInt(t)); }},
        {"double", [](const std::string& t) { return std::to_string(Schema::decodeDouble(t)); }},
        {"string", [](const std::string& t) { return "\"" + Schema::decodeString(t) + "\""; }},
    };
    for (const Reader& r : readers) {
        try {
            return std::string(r.type) + " " + r.read(serialized);
        } catch (const Schema::_value_type_exception&) {
        }
    }
    return "raw " + serialized;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const fs::path folder = argc > 1 ? fs::path(argv[1]) : freshFolder();
        fs::create_directories(folder);
        // The store's folder comes from the configuration; a host sets it in
        // config.ini, this program gives it directly.
        ConfigService::useValues(ConfigService::SYSTEM, {{"Directories/VarPath", folder.string()}});

        KeyValueSchema schema = PersistentManager::initLocal("hello", "1", "hello-app", "user");
        schema.set("greeting", std::string("hello, store"));
        schema.set("runs", 1);
        schema.set("ratio", 0.75);
        schema.set("enabled", true);

        std::cout << "store: " << (folder / "data.bin").string() << "\n";
        std::cout << "schema \"hello\" in domain 1 holds:\n";
        for (const Schema::internal_proxy& entry : schema.getAll())
            std::cout << "  " << entry.key << " = " << describe(entry.value) << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "hello: " << e.what() << "\n";
        return 1;
    }
}
