#include "persistence/platform/ConfigService.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/IniParser.h"
#include "platform/NoDestructor.h"

namespace {

constexpr std::int32_t kFound = 0;
constexpr std::int32_t kNotAvailable = 1;

constexpr char kSystemVariable[] = "PERSISTENCE_CONFIG";
constexpr char kSystemDefaultFile[] = "config.ini";
constexpr char kIdentityVariable[] = "PERSISTENCE_IDENTITY";
constexpr char kIdentityDefaultFile[] = "identity.ini";

// File times advance in steps of a clock tick, so two writes of the same size
// within one tick leave the same stamp. A file modified this recently is read
// again at every refresh instead of being trusted by its stamp.
constexpr std::int64_t kRacyWindowNs = 2'000'000'000;

bool recentlyModified(const platform::FileStamp& stamp) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    return now - stamp.modifiedNs < kRacyWindowNs;
}

// The configuration of one scope. Its values come from the source that the
// hooks chose: the file named by the scope's environment variable (or the
// default file name), a file given by the host, or values in memory. A file is
// read again whenever its path or its stamp has changed since it was read.
class IniConfigService final : public ConfigService {
public:
    IniConfigService(const char* variable, const char* defaultFile)
        : variable_(variable), defaultFile_(defaultFile) {}

    std::int32_t getValue(const std::string& key, std::string& value) override {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto it = values_.find(key);
        if (it == values_.end()) return kNotAvailable;
        value = it->second;
        return kFound;
    }

    std::int32_t readValue(const std::string& key, std::string& value) override {
        return getValue(key, value);
    }

    // Brings the values up to date with the source; false when the source is
    // a file that does not exist or cannot be read.
    bool refresh() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (source_ == Source::Values) return true;

        std::string path;
        if (source_ == Source::File) {
            path = filePath_;
        } else if (!platform::environmentValue(variable_, path) || path.empty()) {
            path = defaultFile_;
        }

        // The stamp is taken before the read: a change made while the file is
        // read shows as a new stamp at the next refresh.
        const platform::FileStamp stamp = platform::stampOf(path);
        if (!stamp.exists) return forget();
        if (loaded_ && path == loadedPath_ && stamp == loadedStamp_ && !recentlyModified(stamp))
            return true;

        std::string text;
        if (!platform::readWholeFile(path, text)) return forget();
        values_ = platform::parseIni(text);
        loaded_ = true;
        loadedPath_ = std::move(path);
        loadedStamp_ = stamp;
        return true;
    }

    void useFile(const std::string& path) {
        std::lock_guard<std::mutex> guard(mutex_);
        source_ = Source::File;
        filePath_ = path;
        forget();
    }

    void useValues(const std::map<std::string, std::string>& values) {
        std::lock_guard<std::mutex> guard(mutex_);
        source_ = Source::Values;
        forget();
        values_ = values;
    }

    void useDefaultSource() {
        std::lock_guard<std::mutex> guard(mutex_);
        source_ = Source::Default;
        forget();
    }

private:
    enum class Source { Default, File, Values };

    bool forget() {
        values_.clear();
        loaded_ = false;
        loadedPath_.clear();
        loadedStamp_ = platform::FileStamp();
        return false;
    }

    const char* const variable_;
    const char* const defaultFile_;

    std::mutex mutex_;
    Source source_ = Source::Default;
    std::string filePath_;
    std::map<std::string, std::string> values_;
    bool loaded_ = false;
    std::string loadedPath_;
    platform::FileStamp loadedStamp_;
};

// The two process-wide objects; never destroyed, so a caller may still read
// configuration while the process exits.
IniConfigService* instanceOf(ConfigService::Scope scope) {
    static platform::NoDestructor<IniConfigService> system(kSystemVariable, kSystemDefaultFile);
    static platform::NoDestructor<IniConfigService> identity(kIdentityVariable,
                                                             kIdentityDefaultFile);
    switch (scope) {
        case ConfigService::SYSTEM:
            return system.get();
        case ConfigService::IDENTITY:
            return identity.get();
    }
    return nullptr;
}

}  // namespace

ConfigService* ConfigService::getDefaultInstance(Scope& scope) {
    return getDefaultInstance(static_cast<const Scope&>(scope));
}

ConfigService* ConfigService::getDefaultInstance(const Scope& scope) {
    IniConfigService* config = instanceOf(scope);
    if (config == nullptr || !config->refresh()) return nullptr;
    return config;
}

void ConfigService::useFile(Scope scope, const std::string& path) {
    if (IniConfigService* config = instanceOf(scope)) config->useFile(path);
}

void ConfigService::useValues(Scope scope, const std::map<std::string, std::string>& values) {
    if (IniConfigService* config = instanceOf(scope)) config->useValues(values);
}

void ConfigService::useDefaultSource(Scope scope) {
    if (IniConfigService* config = instanceOf(scope)) config->useDefaultSource();
}
