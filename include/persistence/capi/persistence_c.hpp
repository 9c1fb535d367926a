#pragma once

// A header-only C++17 wrapper over the C interface (persistence_c.h), for C++
// programs built with another compiler or standard library than the library
// itself (libc++, Microsoft's compiler): only C types cross, so any C++17
// compiler and standard library will do.
//
// Handles are RAII objects (movable, not copyable). Errors are exceptions of
// type pst::Error, which carries the status code and the library's message.
// Texts go in as std::string_view and come out as std::string, or as
// std::string_view where the C interface lends them (valid as long as the
// object they came from, as persistence_c.h says for each).
//
// Threads: as persistence_c.h says for the handles wrapped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "persistence/capi/persistence_c.h"

namespace pst {

using Properties = std::map<std::string, std::string>;

// An error of the library: its status code (PST_*) and its message.
class Error : public std::runtime_error {
public:
    Error(pst_status code, const std::string& message) : std::runtime_error(message), code_(code) {}
    pst_status code() const noexcept { return code_; }

private:
    pst_status code_;
};

namespace detail {

// Throws the error of a failed call, freeing the error object.
[[noreturn]] inline void raise(pst_status status, pst_error* error) {
    std::size_t length = 0;
    const char* text = pst_error_message(error, &length);
    std::string message(text, length);
    pst_error_destroy(error);
    throw Error(status, message);
}

// Makes the C call first and only then reads its error: the order in which
// the arguments of one call are evaluated is unspecified, so the status and
// the error object are never read in the same expression as the call.
template <typename Call>
pst_status call(Call&& c, pst_status allowed = PST_OK) {
    pst_error* error = nullptr;
    const pst_status status = c(&error);
    if (status != PST_OK && status != allowed) raise(status, error);
    pst_error_destroy(error);
    return status;
}

inline std::string takeText(char* text, std::size_t length) {
    std::unique_ptr<char, void (*)(void*)> owned(text, pst_free);
    return std::string(text != nullptr ? text : "", length);
}

inline std::string_view view(const char* text, std::size_t length) {
    return std::string_view(text != nullptr ? text : "", length);
}

template <typename T, void (*Destroy)(T*)>
struct Deleter {
    void operator()(T* handle) const noexcept { Destroy(handle); }
};
template <typename T, void (*Destroy)(T*)>
using Handle = std::unique_ptr<T, Deleter<T, Destroy>>;

// A C map with the content of properties.
inline Handle<pst_map, pst_map_destroy> mapOf(const Properties& properties) {
    pst_map* made = nullptr;
    call([&](pst_error** e) { return pst_map_create(&made, e); });
    Handle<pst_map, pst_map_destroy> map(made);
    for (const auto& entry : properties)
        call([&](pst_error** e) {
            return pst_map_set(map.get(), entry.first.data(), entry.first.size(),
                               entry.second.data(), entry.second.size(), e);
        });
    return map;
}

inline Properties propertiesOf(const pst_map* map) {
    Properties properties;
    const std::size_t size = pst_map_size(map);
    for (std::size_t i = 0; i < size; ++i) {
        const char *key = nullptr, *value = nullptr;
        std::size_t keyLength = 0, valueLength = 0;
        call([&](pst_error** e) {
            return pst_map_at(map, i, &key, &keyLength, &value, &valueLength, e);
        });
        properties.emplace(std::string(key, keyLength), std::string(value, valueLength));
    }
    return properties;
}

}  // namespace detail

inline std::int32_t versionNumber() noexcept { return pst_version_number(); }
inline std::string versionString() { return pst_version_string(); }

// One entry of a read result, lent by the list or cursor it came from.
class EntryView {
public:
    explicit EntryView(const pst_entry* entry) noexcept : entry_(entry) {}

    std::string_view key() const noexcept {
        std::size_t length = 0;
        const char* text = pst_entry_key(entry_, &length);
        return detail::view(text, length);
    }
    // The value as the serialized typed value that the store holds.
    std::string_view serialized() const noexcept {
        std::size_t length = 0;
        const char* text = pst_entry_serialized(entry_, &length);
        return detail::view(text, length);
    }
    pst_type type() const { return read<pst_type>(pst_entry_type); }
    // The value as a type; Error PST_VALUE_TYPE when it is not of that type.
    std::int64_t asInt() const { return read<std::int64_t>(pst_entry_int); }
    std::uint64_t asUInt() const { return read<std::uint64_t>(pst_entry_uint); }
    double asDouble() const { return read<double>(pst_entry_double); }
    bool asBool() const { return read<std::int32_t>(pst_entry_bool) != 0; }
    std::string_view asText() const {
        const char* text = nullptr;
        std::size_t length = 0;
        detail::call([&](pst_error** e) { return pst_entry_text(entry_, &text, &length, e); });
        return detail::view(text, length);
    }

private:
    template <typename T, typename U>
    T read(pst_status(PST_CALL* fn)(const pst_entry*, U*, pst_error**)) const {
        U value{};
        detail::call([&](pst_error** e) { return fn(entry_, &value, e); });
        return static_cast<T>(value);
    }

    const pst_entry* entry_;
};

// A read result: a list of entries.
class Entries {
public:
    explicit Entries(pst_entries* entries) noexcept : entries_(entries) {}

    std::size_t size() const noexcept { return pst_entries_count(entries_.get()); }
    bool empty() const noexcept { return size() == 0; }
    EntryView operator[](std::size_t index) const noexcept {
        return EntryView(pst_entries_at(entries_.get(), index));
    }
    EntryView at(std::size_t index) const {
        if (index >= size()) throw std::out_of_range("pst::Entries::at: index out of range");
        return (*this)[index];
    }

    class iterator {
    public:
        iterator(const Entries* list, std::size_t index) noexcept : list_(list), index_(index) {}
        EntryView operator*() const noexcept { return (*list_)[index_]; }
        iterator& operator++() noexcept {
            ++index_;
            return *this;
        }
        bool operator!=(const iterator& other) const noexcept { return index_ != other.index_; }
        bool operator==(const iterator& other) const noexcept { return index_ == other.index_; }

    private:
        const Entries* list_;
        std::size_t index_;
    };
    iterator begin() const noexcept { return iterator(this, 0); }
    iterator end() const noexcept { return iterator(this, size()); }

private:
    detail::Handle<pst_entries, pst_entries_destroy> entries_;
};

// Entries one at a time. The entry next gives is valid until the next call.
class Cursor {
public:
    explicit Cursor(pst_cursor* cursor) noexcept : cursor_(cursor) {}

    // The next entry, or nothing at the end.
    std::optional<EntryView> next() {
        const pst_entry* entry = nullptr;
        const pst_status status = detail::call(
            [&](pst_error** e) { return pst_cursor_next(cursor_.get(), &entry, e); }, PST_END);
        if (status == PST_END) return std::nullopt;
        return EntryView(entry);
    }

private:
    detail::Handle<pst_cursor, pst_cursor_destroy> cursor_;
};

// What a watch reports; valid during the callback only.
class Notice {
public:
    struct Change {
        std::int32_t kind;     // PST_CHANGE_*
        std::string_view key;  // empty for PST_CHANGE_CLEARED
    };

    explicit Notice(const pst_notice* notice) noexcept : notice_(notice) {}

    std::string_view schemaName() const noexcept {
        std::size_t length = 0;
        const char* text = pst_notice_schema_name(notice_, &length);
        return detail::view(text, length);
    }
    std::string_view domain() const noexcept {
        std::size_t length = 0;
        const char* text = pst_notice_domain(notice_, &length);
        return detail::view(text, length);
    }
    bool wholeSchema() const noexcept { return pst_notice_whole_schema(notice_) != 0; }
    std::vector<Change> changes() const {
        std::vector<Change> changes;
        const std::size_t count = pst_notice_change_count(notice_);
        for (std::size_t i = 0; i < count; ++i) {
            std::int32_t kind = 0;
            const char* key = nullptr;
            std::size_t length = 0;
            detail::call([&](pst_error** e) {
                return pst_notice_change(notice_, i, &kind, &key, &length, e);
            });
            changes.push_back({kind, detail::view(key, length)});
        }
        return changes;
    }

private:
    const pst_notice* notice_;
};

using WatchCallback = std::function<void(const Notice&)>;

// A running watch; destroying it (or stop()) ends it.
class Watch {
public:
    Watch() noexcept = default;
    explicit Watch(pst_watch* watch) noexcept : watch_(watch) {}
    void stop() noexcept { watch_.reset(); }
    bool active() const noexcept { return watch_ != nullptr; }

private:
    detail::Handle<pst_watch, pst_watch_destroy> watch_;
};

namespace detail {

// The callback's trampoline. Nothing may leave it into C: an exception of
// the callback is dropped.
inline void PST_CALL deliverNotice(void* context, const pst_notice* notice) noexcept {
    try {
        (*static_cast<WatchCallback*>(context))(Notice(notice));
    } catch (...) {
    }
}

inline void PST_CALL destroyWatchCallback(void* context) noexcept {
    delete static_cast<WatchCallback*>(context);
}

using LogSink = std::function<void(std::string_view line)>;

inline void PST_CALL deliverLine(void* context, const char* line, std::size_t length) noexcept {
    try {
        (*static_cast<LogSink*>(context))(std::string_view(line, length));
    } catch (...) {
    }
}

inline void PST_CALL destroyLogSink(void* context) noexcept {
    delete static_cast<LogSink*>(context);
}

}  // namespace detail

// One schema.
class Schema {
public:
    // A local schema; properties, when given, receive the effective ones.
    static Schema openLocal(std::string_view name, std::string_view domainId,
                            std::string_view appId, std::string_view userId,
                            Properties* properties = nullptr) {
        return open(name, domainId, appId, userId, properties,
                    [](auto... args) { return pst_schema_open_local(args...); });
    }
    // A local-remote schema, bound to the configured device id when
    // useDeviceId is true.
    static Schema openRemote(std::string_view name, std::string_view domainId,
                             std::string_view appId, std::string_view userId, bool useDeviceId,
                             Properties* properties = nullptr) {
        return open(name, domainId, appId, userId, properties,
                    [useDeviceId](const char* n, std::size_t nl, const char* d, std::size_t dl,
                                  const char* a, std::size_t al, const char* u, std::size_t ul,
                                  pst_map* p, pst_schema** s, pst_error** e) {
                        return pst_schema_open(n, nl, d, dl, a, al, u, ul, useDeviceId ? 1 : 0, p,
                                               s, e);
                    });
    }

    void setInt(std::string_view key, std::int64_t value) {
        detail::call([&](pst_error** e) {
            return pst_schema_set_int(get(), key.data(), key.size(), value, e);
        });
    }
    void setUInt(std::string_view key, std::uint64_t value) {
        detail::call([&](pst_error** e) {
            return pst_schema_set_uint(get(), key.data(), key.size(), value, e);
        });
    }
    void setDouble(std::string_view key, double value) {
        detail::call([&](pst_error** e) {
            return pst_schema_set_double(get(), key.data(), key.size(), value, e);
        });
    }
    void setBool(std::string_view key, bool value) {
        detail::call([&](pst_error** e) {
            return pst_schema_set_bool(get(), key.data(), key.size(), value ? 1 : 0, e);
        });
    }
    void setText(std::string_view key, std::string_view value) {
        detail::call([&](pst_error** e) {
            return pst_schema_set_text(get(), key.data(), key.size(), value.data(), value.size(),
                                       e);
        });
    }
    void setSerialized(std::string_view key, std::string_view value) {
        detail::call([&](pst_error** e) {
            return pst_schema_set_serialized(get(), key.data(), key.size(), value.data(),
                                             value.size(), e);
        });
    }

    void remove(std::string_view key) {
        detail::call(
            [&](pst_error** e) { return pst_schema_remove(get(), key.data(), key.size(), e); });
    }
    void removeAll() {
        detail::call([&](pst_error** e) { return pst_schema_remove_all(get(), e); });
    }
    void flush() {
        detail::call([&](pst_error** e) { return pst_schema_flush(get(), e); });
    }
    void reset() {
        detail::call([&](pst_error** e) { return pst_schema_reset(get(), e); });
    }
    void sync() {
        detail::call([&](pst_error** e) { return pst_schema_sync(get(), e); });
    }

    bool exist(std::string_view key) const {
        std::int32_t exists = 0;
        detail::call([&](pst_error** e) {
            return pst_schema_exist(get(), key.data(), key.size(), &exists, e);
        });
        return exists != 0;
    }
    // Every value of key; Error PST_KEY_NOT_FOUND when it has none.
    Entries get(std::string_view key) const {
        pst_entries* entries = nullptr;
        detail::call([&](pst_error** e) {
            return pst_schema_get(get(), key.data(), key.size(), &entries, e);
        });
        return Entries(entries);
    }
    Entries getAll() const {
        pst_entries* entries = nullptr;
        detail::call([&](pst_error** e) { return pst_schema_get_all(get(), &entries, e); });
        return Entries(entries);
    }
    std::vector<std::string> getAllKeys() const {
        pst_keys* made = nullptr;
        detail::call([&](pst_error** e) { return pst_schema_get_all_keys(get(), &made, e); });
        detail::Handle<pst_keys, pst_keys_destroy> keys(made);
        std::vector<std::string> result;
        const std::size_t count = pst_keys_count(keys.get());
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t length = 0;
            const char* key = pst_keys_at(keys.get(), i, &length);
            result.emplace_back(key, length);
        }
        return result;
    }
    // Error PST_NO_MATCH when no key matches.
    Entries query(std::string_view text, std::int32_t type, std::int32_t sort = PST_SORT_NONE,
                  std::uint32_t limit = 0) const {
        pst_entries* entries = nullptr;
        detail::call([&](pst_error** e) {
            return pst_schema_query(get(), text.data(), text.size(), type, sort, limit, &entries,
                                    e);
        });
        return Entries(entries);
    }
    Cursor cursorAll() const {
        pst_cursor* cursor = nullptr;
        detail::call([&](pst_error** e) { return pst_schema_cursor_all(get(), &cursor, e); });
        return Cursor(cursor);
    }
    Cursor cursorQuery(std::string_view text, std::int32_t type, std::int32_t sort = PST_SORT_NONE,
                       std::uint32_t limit = 0) const {
        pst_cursor* cursor = nullptr;
        detail::call([&](pst_error** e) {
            return pst_schema_cursor_query(get(), text.data(), text.size(), type, sort, limit,
                                           &cursor, e);
        });
        return Cursor(cursor);
    }
    // Error PST_PROPERTY_NOT_FOUND when absent.
    std::string property(std::string_view name) const {
        char* value = nullptr;
        std::size_t length = 0;
        detail::call([&](pst_error** e) {
            return pst_schema_get_property(get(), name.data(), name.size(), &value, &length, e);
        });
        return detail::takeText(value, length);
    }
    Properties properties() const {
        pst_map* made = nullptr;
        detail::call([&](pst_error** e) { return pst_schema_get_properties(get(), &made, e); });
        detail::Handle<pst_map, pst_map_destroy> map(made);
        return detail::propertiesOf(map.get());
    }

    // Runs callback on the library's watcher thread for each committed
    // change; an exception that it throws is dropped.
    Watch watch(WatchCallback callback) const {
        auto context = std::make_unique<WatchCallback>(std::move(callback));
        pst_watch* watch = nullptr;
        detail::call([&](pst_error** e) {
            return pst_schema_watch(get(), detail::deliverNotice, context.get(),
                                    detail::destroyWatchCallback, &watch, e);
        });
        context.release();  // the watch owns it now
        return Watch(watch);
    }

    pst_schema* get() const noexcept { return schema_.get(); }

private:
    explicit Schema(pst_schema* schema) noexcept : schema_(schema) {}

    template <typename Open>
    static Schema open(std::string_view name, std::string_view domainId, std::string_view appId,
                       std::string_view userId, Properties* properties, Open&& openFn) {
        detail::Handle<pst_map, pst_map_destroy> map;
        if (properties != nullptr) map = detail::mapOf(*properties);
        pst_schema* schema = nullptr;
        detail::call([&](pst_error** e) {
            return openFn(name.data(), name.size(), domainId.data(), domainId.size(), appId.data(),
                          appId.size(), userId.data(), userId.size(), map.get(), &schema, e);
        });
        Schema opened(schema);
        if (properties != nullptr) *properties = detail::propertiesOf(map.get());
        return opened;
    }

    detail::Handle<pst_schema, pst_schema_destroy> schema_;
};

// Configuration (PST_CONFIG_SYSTEM or PST_CONFIG_IDENTITY).
namespace config {
inline void useFile(std::int32_t scope, std::string_view path) {
    detail::call(
        [&](pst_error** e) { return pst_config_use_file(scope, path.data(), path.size(), e); });
}
inline void useValues(std::int32_t scope, const Properties& values) {
    const auto map = detail::mapOf(values);
    detail::call([&](pst_error** e) { return pst_config_use_values(scope, map.get(), e); });
}
inline void useDefault(std::int32_t scope) {
    detail::call([&](pst_error** e) { return pst_config_use_default(scope, e); });
}
// The value of key, or nothing when it is not there.
inline std::optional<std::string> get(std::int32_t scope, std::string_view key) {
    char* value = nullptr;
    std::size_t length = 0;
    const pst_status status = detail::call(
        [&](pst_error** e) {
            return pst_config_get(scope, key.data(), key.size(), &value, &length, e);
        },
        PST_NOT_FOUND);
    if (status == PST_NOT_FOUND) return std::nullopt;
    return detail::takeText(value, length);
}
}  // namespace config

// Sealed texts.
inline std::string seal(std::string_view plain) {
    char* sealed = nullptr;
    std::size_t length = 0;
    detail::call(
        [&](pst_error** e) { return pst_seal(plain.data(), plain.size(), &sealed, &length, e); });
    return detail::takeText(sealed, length);
}
inline std::string unseal(std::string_view sealed) {
    char* plain = nullptr;
    std::size_t length = 0;
    detail::call([&](pst_error** e) {
        return pst_unseal(sealed.data(), sealed.size(), &plain, &length, e);
    });
    return detail::takeText(plain, length);
}
inline void generateSealKeyFile(std::string_view path) {
    detail::call(
        [&](pst_error** e) { return pst_seal_generate_key_file(path.data(), path.size(), e); });
}

inline void restoreDefaultBackend() {
    detail::call([](pst_error** e) { return pst_backend_restore_default(e); });
}
// In the PostgreSQL backend's library: link it when this is used.
inline void installPostgres(std::string_view conninfo) {
    detail::call(
        [&](pst_error** e) { return pst_postgres_install(conninfo.data(), conninfo.size(), e); });
}

// Sends every log line to sink (an empty one restores the default); an
// exception that it throws is dropped. sink must not log itself.
inline void setLogSink(std::function<void(std::string_view line)> sink) {
    if (!sink) {
        detail::call([](pst_error** e) { return pst_log_set_sink(nullptr, nullptr, nullptr, e); });
        return;
    }
    auto context = std::make_unique<detail::LogSink>(std::move(sink));
    detail::call([&](pst_error** e) {
        return pst_log_set_sink(detail::deliverLine, context.get(), detail::destroyLogSink, e);
    });
    context.release();
}

}  // namespace pst
