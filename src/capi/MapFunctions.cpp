// Version, maps and configuration.
#include <iterator>

#include "capi/Guard.h"
#include "capi/Handles.h"
#include "persistence/platform/ConfigService.h"

#ifndef PERSISTENCE_VERSION_NUMBER
# error "PERSISTENCE_VERSION_NUMBER and PERSISTENCE_VERSION_STRING come from the build"
#endif
// Compares the number the build passes in with the one in the public header, so a version raised
// in only one of the two places stops the compilation.
static_assert(PERSISTENCE_VERSION_NUMBER == PST_VERSION_NUMBER,
              "PST_VERSION_* in persistence_c.h must follow the project's version");

namespace {

constexpr char kNoConfiguration[] =
    "pst_config_get: the configuration of the scope cannot be opened";
constexpr char kNoConfigKey[] = "pst_config_get: no such key: ";
constexpr char kNoMapKey[] = "pst_map_get: no such key: ";
constexpr char kBadScope[] = ": scope is neither PST_CONFIG_SYSTEM nor PST_CONFIG_IDENTITY";
constexpr char kBadIndex[] = "pst_map_at: index out of range";

// The cast comes after the check, so ConfigService receives only the two known scopes. The
// function name goes into the message to tell the caller which call was wrong.
ConfigService::Scope scopeOf(std::int32_t scope, const char* function) {
    if (scope != PST_CONFIG_SYSTEM && scope != PST_CONFIG_IDENTITY)
        throw capi::ArgumentError(std::string(function) + kBadScope);
    return static_cast<ConfigService::Scope>(scope);
}

}  // namespace

extern "C" {

int32_t PST_CALL pst_version_number(void) { return PERSISTENCE_VERSION_NUMBER; }
const char* PST_CALL pst_version_string(void) { return PERSISTENCE_VERSION_STRING; }

pst_status PST_CALL pst_map_create(pst_map** map, pst_error** error) {
    constexpr char fn[] = "pst_map_create";
    return capi::guarded(error, [&] {
        // The check runs inside the guarded body, so a null out-parameter becomes a status with a
        // message instead of a write through null.
        capi::require(map, fn, "map");
        *map = nullptr;
        *map = new pst_map;
    });
}

void PST_CALL pst_map_destroy(pst_map* map) { delete map; }

// An existing key gets the new value, and pointers lent earlier for its old value must no longer
// be used.
pst_status PST_CALL pst_map_set(pst_map* map, const char* key, size_t key_length, const char* value,
                                size_t value_length, pst_error** error) {
    constexpr char fn[] = "pst_map_set";
    return capi::guarded(error, [&] {
        capi::require(map, fn, "map");
        std::string k = capi::text(key, key_length, fn, "key");
        // Both texts are checked and copied before the map is touched, so a bad value leaves the
        // map as it was.
        std::string v = capi::text(value, value_length, fn, "value");
        map->values[std::move(k)] = std::move(v);
    });
}

pst_status PST_CALL pst_map_get(const pst_map* map, const char* key, size_t key_length,
                                const char** value, size_t* value_length, pst_error** error) {
    constexpr char fn[] = "pst_map_get";
    // The outputs are cleared before anything can fail, so after any error the caller sees null
    // and 0, not leftovers. value_length is optional, value is not.
    if (value != nullptr) *value = nullptr;
    if (value_length != nullptr) *value_length = 0;
    return capi::guarded(error, [&] {
        capi::require(map, fn, "map");
        capi::require(value, fn, "value");
        const std::string k = capi::text(key, key_length, fn, "key");
        const auto found = map->values.find(k);
        // A missing key has its own status, which lets callers tell it from a bad argument. On
        // success the text is lent from the map, not copied, so it must not be freed and ends with
        // the entry.
        if (found == map->values.end()) throw capi::CodedError(PST_NOT_FOUND, kNoMapKey + k);
        *value = capi::lend(found->second, value_length);
    });
}

size_t PST_CALL pst_map_size(const pst_map* map) { return map != nullptr ? map->values.size() : 0; }

// Entries are numbered in the map's sorted key order: with keys "a" and "c", index 1 is "c", but
// after "b" is added it is "b". Indexes therefore hold only while no key is added.
pst_status PST_CALL pst_map_at(const pst_map* map, size_t index, const char** key,
                               size_t* key_length, const char** value, size_t* value_length,
                               pst_error** error) {
    constexpr char fn[] = "pst_map_at";
    if (key != nullptr) *key = nullptr;
    if (key_length != nullptr) *key_length = 0;
    if (value != nullptr) *value = nullptr;
    if (value_length != nullptr) *value_length = 0;
    return capi::guarded(error, [&] {
        capi::require(map, fn, "map");
        capi::require(key, fn, "key");
        capi::require(value, fn, "value");
        // An index equal to the size is refused too, since std::next would then give the end
        // iterator, which must not be dereferenced. An empty map refuses every index.
        if (index >= map->values.size()) throw capi::ArgumentError(kBadIndex);
        // Map iterators move one step at a time, so the cost grows with index and a loop over all
        // entries takes quadratic time.
        const auto entry = std::next(map->values.begin(), static_cast<std::ptrdiff_t>(index));
        *key = capi::lend(entry->first, key_length);
        *value = capi::lend(entry->second, value_length);
    });
}

pst_status PST_CALL pst_config_use_file(int32_t scope, const char* path, size_t path_length,
                                        pst_error** error) {
    constexpr char fn[] = "pst_config_use_file";
    return capi::guarded(error, [&] {
        // The scope is checked before the path is read, so when both are wrong the error names the
        // scope.
        const ConfigService::Scope s = scopeOf(scope, fn);
        ConfigService::useFile(s, capi::text(path, path_length, fn, "path"));
    });
}

pst_status PST_CALL pst_config_use_values(int32_t scope, const pst_map* values, pst_error** error) {
    constexpr char fn[] = "pst_config_use_values";
    return capi::guarded(error, [&] {
        const ConfigService::Scope s = scopeOf(scope, fn);
        // Only a null map is refused; an empty one is passed on as a set of values with no
        // entries.
        capi::require(values, fn, "values");
        ConfigService::useValues(s, values->values);
    });
}

pst_status PST_CALL pst_config_use_default(int32_t scope, pst_error** error) {
    return capi::guarded(
        error, [&] { ConfigService::useDefaultSource(scopeOf(scope, "pst_config_use_default")); });
}

// Unlike pst_map_get, this hands out a copy that the caller owns and frees with pst_free, as the
// text read lives only inside the call.
pst_status PST_CALL pst_config_get(int32_t scope, const char* key, size_t key_length, char** value,
                                   size_t* value_length, pst_error** error) {
    constexpr char fn[] = "pst_config_get";
    if (value != nullptr) *value = nullptr;
    if (value_length != nullptr) *value_length = 0;
    return capi::guarded(error, [&] {
        ConfigService::Scope s = scopeOf(scope, fn);
        const std::string k = capi::text(key, key_length, fn, "key");
        capi::require(value, fn, "value");
        ConfigService* config = ConfigService::getDefaultInstance(s);
        // An unavailable configuration and a missing key get different statuses, so a caller can
        // fall back to a default value only for the latter.
        if (config == nullptr) throw capi::CodedError(PST_CONFIG_UNAVAILABLE, kNoConfiguration);
        std::string read;
        // Every nonzero result of getValue is reported as PST_NOT_FOUND.
        if (config->getValue(k, read) != 0) throw capi::CodedError(PST_NOT_FOUND, kNoConfigKey + k);
        // The copy is made before any output is written, so if memory runs out value stays null
        // and the length 0.
        char* copy = capi::copyOut(read);
        *value = copy;
        if (value_length != nullptr) *value_length = read.size();
    });
}

}  // extern "C"
