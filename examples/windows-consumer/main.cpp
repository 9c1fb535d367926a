// Stores a value of every type in a store in a fresh folder, reads them back
// through a second schema object, checks that a library exception is caught
// here, and checks that the library it runs is the DLL named on the command
// line:
//   windows-consumer.exe C:\path\to\libpersistence.dll
// Exits 0 only when all of that holds.
#include <persistence/persistence.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The file of the module that holds the library's code, found from the
// address of one of its functions.
std::wstring libraryModulePath() {
    HMODULE module = nullptr;
    const auto address = reinterpret_cast<LPCWSTR>(&Schema::encodeInt);
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                 GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             address, &module) == 0)
        return L"";
    std::vector<wchar_t> name(32768);
    const DWORD n = ::GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    return std::wstring(name.data(), n);
}

bool check(bool ok, const char* what) {
    std::cout << (ok ? "ok       " : "MISMATCH ") << what << '\n';
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::cerr << "usage: windows-consumer.exe EXPECTED_DLL_PATH\n";
        return 2;
    }
    bool ok = true;

    const fs::path loaded = libraryModulePath();
    std::error_code ec;
    const bool same = !loaded.empty() && fs::equivalent(loaded, fs::path(argv[1]), ec) && !ec;
    std::cout << "library loaded from " << loaded.u8string() << '\n';
    ok &= check(same, "the library is the expected DLL");

    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path folder = fs::temp_directory_path() / ("persistence-consumer-" + std::to_string(stamp));
    fs::create_directories(folder);

    const std::string text = "Zo\xc3\xab \"quoted\"\r\nline";  // UTF-8, quotes, CR LF
    const std::string raw = Schema::encodeString("kept as given");
    try {
        ConfigService::useValues(ConfigService::SYSTEM, {{"Directories/VarPath", folder.u8string()}});
        {
            KeyValueSchema schema = PersistentManager::initLocal("settings", "example", "consumer", "");
            schema.set("int", std::numeric_limits<std::int64_t>::min());
            schema.set("uint", std::numeric_limits<std::uint64_t>::max());
            schema.set("bool", true);
            schema.set("double", 0.1);
            schema.set("string", text);
            schema.setSerialized("serialized", raw);
            schema.flush();
        }
        const KeyValueSchema schema = PersistentManager::initLocal("settings", "example", "consumer", "");
        std::map<std::string, std::string> values;
        for (const Schema::internal_proxy& entry : schema.getAll()) values[entry.key] = entry.value;
        ok &= check(values.size() == 6, "six entries read back");
        ok &= check(values.count("int") && Schema::decodeValue<std::int64_t>(values["int"]) ==
                                               std::numeric_limits<std::int64_t>::min(),
                    "int");
        ok &= check(values.count("uint") && Schema::decodeValue<std::uint64_t>(values["uint"]) ==
                                                std::numeric_limits<std::uint64_t>::max(),
                    "uint");
        ok &= check(values.count("bool") && Schema::decodeValue<bool>(values["bool"]), "bool");
        ok &= check(values.count("double") && Schema::decodeValue<double>(values["double"]) == 0.1, "double");
        ok &= check(values.count("string") && Schema::decodeValue<std::string>(values["string"]) == text,
                    "string");
        ok &= check(values.count("serialized") && values["serialized"] == raw, "serialized value");
        ok &= check(fs::exists(folder / "data.bin"), "data.bin in the fresh folder");

        // An exception thrown inside the DLL is caught here by its type.
        bool caught = false;
        try {
            Schema::decodeValue<std::int64_t>(values["string"]);
        } catch (const Schema::_value_type_exception&) {
            caught = true;
        }
        ok &= check(caught, "a library exception is caught by the program");
    } catch (const std::exception& e) {
        std::cerr << "windows-consumer: " << e.what() << '\n';
        ok = false;
    }
    fs::remove_all(folder, ec);
    std::cout << (ok ? "windows consumer: OK" : "windows consumer: FAILED") << '\n';
    return ok ? 0 : 1;
}
