// A database folder, log file and key file whose names are not ASCII: the
// library takes them as UTF-8 and must reach the same files on every system
// (on Windows through the wide-character calls, never the ANSI code page).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "persistence/api/KeyValueSchema.h"
#include "persistence/api/PersistentManager.h"
#include "persistence/platform/ConfigService.h"
#include "persistence/platform/LogService.h"
#include "persistence/platform/SealService.h"
#include "support/PlatformSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// "Zoë" and "Données", and a key file "clé-ключ.key" with a letter outside
// every Western code page.
const char* const kUser = "Zo\xc3\xab";
const char* const kFolder = "Donn\xc3\xa9" "es";
const char* const kLogName = "journal-\xc3\xa9t\xc3\xa9.log";
const char* const kKeyName = "cl\xc3\xa9-\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87.key";

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class UnicodePathTest : public testsupport::StoreTest {
protected:
    void SetUp() override {
        folder = dir.path() / fs::u8path(kUser) / fs::u8path(kFolder);
        fs::create_directories(folder);
        varPath = folder.u8string();
        setConfig({{"Directories/VarPath", varPath}});
        // The default sink, so that lines go to the file named by PERSISTENCE_LOG.
        LogService::setSink({});
    }

    fs::path folder;
    std::string varPath;
};

TEST_F(UnicodePathTest, StoreDamagedFileLogAndKeyFileLiveUnderTheNamesGiven) {
    const fs::path logFile = folder / fs::u8path(kLogName);
    ScopedEnv logEnv("PERSISTENCE_LOG", logFile.u8string().c_str());

    // A file that is no database fails the open that finds it, is kept aside
    // under the same folder and replaced by an empty store.
    const std::string junk(8192, 'j');
    { std::ofstream(folder / "data.bin", std::ios::binary) << junk; }
    EXPECT_THROW_MSG(PersistentManager::initLocal("unicode", "dom", "app", kUser), Schema::_creation_exception,
                     "KeyValueSchema initLocalSchema() error due to: The database disk image is malformed or "
                     "File opened that is not a database file");
    const std::string text = std::string("value of ") + kUser;
    {
        KeyValueSchema schema = PersistentManager::initLocal("unicode", "dom", "app", kUser);
        schema.set("greeting", text);
    }
    const KeyValueSchema reader = PersistentManager::initLocal("unicode", "dom", "app", kUser);
    std::vector<Schema::internal_proxy> entries;
    reader.get("greeting", entries);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(text, Schema::decodeValue<std::string>(entries[0].value));

    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().u8string().rfind("data.bin.damaged-", 0) == 0) aside.push_back(entry.path());
    ASSERT_EQ(1u, aside.size());
    EXPECT_EQ(junk, contentOf(aside[0]));
    EXPECT_NE(junk, contentOf(folder / "data.bin"));

    // The log names both files in UTF-8, with the folder as given.
    const std::string log = contentOf(logFile);
    EXPECT_NE(std::string::npos, log.find(aside[0].u8string())) << log;
    EXPECT_NE(std::string::npos, log.find(varPath + testsupport::kPathSeparator + "data.bin")) << log;

    // The key file: created private, read back for sealing.
    const fs::path keyFile = folder / fs::u8path(kKeyName);
    SealService::generateKeyFile(keyFile.u8string());
    EXPECT_EQ(65u, contentOf(keyFile).size());
    EXPECT_EQ("", testsupport::privateFileProblem(keyFile));
    ScopedEnv keyEnv("PERSISTENCE_SEAL_KEY_FILE", keyFile.u8string().c_str());
    std::string plain;
    SealService::decrypt(SealService::seal(text), plain);
    EXPECT_EQ(text, plain);
}

}  // namespace
