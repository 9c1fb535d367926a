// Backends written in C: a DAO factory and DAOs that call the caller's
// functions.
#include <memory>
#include <string>
#include <vector>

#include "capi/Guard.h"
#include "capi/Handles.h"
#include "persistence/dao/DaoExceptions.h"
#include "persistence/dao/DaoFactoryRegistry.h"
#include "persistence/dao/IDao.h"
#include "persistence/dao/IDaoFactory.h"
#include "persistence/dao/NonCopyable.h"

// The caller's context and the functions that serve it. Only open is required at installation; for
// a function left null, the DAO's reads and sync answer false, changeSet does nothing and close is
// skipped. Copying is disabled because two copies would each destroy the same context.
struct pst_backend {
    pst_backend(void* c, pst_context_destructor d) : context(c), destroy(d) {}
    pst_backend(const pst_backend&) = delete;
    pst_backend& operator=(const pst_backend&) = delete;
    ~pst_backend() {
        // The destructor function is optional; without one the context remains the caller's to
        // release.
        if (destroy != nullptr) destroy(context);
    }

    void* context;
    pst_context_destructor destroy;
    pst_backend_open_fn open = nullptr;
    pst_backend_close_fn close = nullptr;
    pst_backend_change_set_fn changeSet = nullptr;
    pst_backend_get_fn get = nullptr;
    pst_backend_get_all_fn getAll = nullptr;
    pst_backend_get_all_fn getAllKeys = nullptr;
    pst_backend_query_fn query = nullptr;
    pst_backend_exist_fn exist = nullptr;
    pst_backend_sync_fn sync = nullptr;
};

// Passed to the open function. The context is a reference but the properties are a copy, so edits
// to them stay here until CBackendFactory::create writes them back after a successful open.
struct pst_dao_context {
    DaoContext& context;
    pst_map properties;
};

// A read-only view of the command list, living on the stack of CBackendDao::changeSet. A backend
// must not keep the pointer after its function returns.
struct pst_commands {
    const std::vector<DAOCommand>& commands;
};

// Refers directly to the vector of the DAO's caller, so records appended before a backend reports
// failure stay in it. Like pst_commands, it is valid only during the call.
struct pst_records {
    std::vector<DaoRecord>& records;
};

namespace {

constexpr char kNoMessage[] = "the backend failed without an error object";
constexpr char kNoOpen[] = "pst_backend_install: the backend has no open function";
constexpr char kIndexOutOfRange[] = ": index out of range";

// Throws the DAO error of a backend function's failure; frees its error.
[[noreturn]] void throwDaoError(pst_status code, pst_error* error) {
    // The message must be copied before the error is destroyed on the next line; text below then
    // points into this copy.
    std::string message = error != nullptr ? error->message : kNoMessage;
    pst_error_destroy(error);
    const char* text = message.c_str();
    switch (code) {
        case PST_DAO_INVALID_SCOPE:
            throw _InvalidScopeDaoException(text);
        case PST_DAO_SCHEMA_NOT_FOUND:
            throw _SchemaNotFoundDaoException(text);
        case PST_DAO_UNKNOWN_COMMAND:
            throw _UnknownDAOCommandException(text);
        case PST_DAO_INVALID_DOMAIN_ID:
            throw _InvalidDomainIdDaoException(text);
        case PST_DAO_INVALID_SCHEMA_NAME:
            throw _InvalidSchemaNameDaoException(text);
        case PST_DAO_KEY_DOES_NOT_EXIST:
            throw _KeyDoesNotExistDaoException(text);
        case PST_DAO_INVALID_KEY_SIZE:
            throw _InvalidKeySizeException(text);
        case PST_DAO_SQLITE_ERROR:
            throw _SQLiteErrorException(text);
        case PST_DAO_DAMAGED_FILE:
            throw _SQLiteCorruptException(text);
        case PST_DAO_LOCK_TIMEOUT:
            throw _LockTimeOutDaoException(text);
        // Codes without a case above become the base DAO exception. This includes PST_NOT_FOUND
        // from changeSet, where it is not an accepted answer.
        default:
            throw _BaseDaoException(text);
    }
}

// Runs a backend function: true when it served the request, false for
// PST_NOT_FOUND (reads only), the DAO error otherwise.
template <typename Call>
bool served(Call&& call, bool read) {
    // Starts null so that a backend which fails without filling it in gets the kNoMessage text.
    pst_error* error = nullptr;
    const pst_status status = call(&error);
    if (status == PST_OK || (read && status == PST_NOT_FOUND)) {
        // A backend may set an error object and still report success or not found, so it is freed
        // on this path too.
        pst_error_destroy(error);
        // For a read, PST_NOT_FOUND gives false; with read false the same status does not get here
        // and is thrown as a DAO error.
        return status == PST_OK;
    }
    throwDaoError(status, error);
}

// One open DAO of a C backend. It shares ownership of the backend, so the functions and the
// context outlive the factory for as long as a DAO still uses them. The dao_ pointer is whatever
// open stored, possibly null, and is only handed back to the backend's functions.
class CBackendDao : public IDao, private NonCopyable {
public:
    CBackendDao(std::shared_ptr<pst_backend> backend, void* dao)
        : backend_(std::move(backend)), dao_(dao) {}
    ~CBackendDao() override {
        // Members are destroyed after this body, so the backend is still alive while its close
        // function runs.
        if (backend_->close != nullptr) backend_->close(dao_);
    }

    void changeSet(const std::vector<DAOCommand>& commands) override {
        if (backend_->changeSet == nullptr) return;
        pst_commands view{commands};
        // Passing false for read means that only PST_OK counts as success for a write.
        served([&](pst_error** e) { return backend_->changeSet(dao_, &view, e); }, false);
    }
    bool get(const std::string& key, std::vector<DaoRecord>& records) override {
        if (backend_->get == nullptr) return false;
        pst_records view{records};
        // The key goes as pointer and length, so a key containing a zero byte arrives whole if the
        // backend honours the length.
        return served(
            [&](pst_error** e) { return backend_->get(dao_, key.data(), key.size(), &view, e); },
            true);
    }
    bool getAll(std::vector<DaoRecord>& records) override { return all(backend_->getAll, records); }
    bool getAllKeys(std::vector<DaoRecord>& records) override {
        return all(backend_->getAllKeys, records);
    }
    bool query(std::vector<DaoRecord>& records, const std::string& text, std::int32_t kind,
               std::int32_t sortOrder, std::uint32_t limit) override {
        if (backend_->query == nullptr) return false;
        pst_records view{records};
        return served(
            [&](pst_error** e) {
                // Kind, sort order and limit are forwarded unchecked; interpreting them is up to
                // the backend.
                return backend_->query(dao_, text.data(), text.size(), kind, sortOrder, limit,
                                       &view, e);
            },
            true);
    }
    bool exist(const std::string& key, bool& exists) override {
        if (backend_->exist == nullptr) return false;
        // Seeded with the caller's value, so a backend that returns PST_OK without writing an
        // answer leaves that value as it was.
        std::int32_t answer = exists ? 1 : 0;
        const bool answered = served(
            [&](pst_error** e) {
                return backend_->exist(dao_, key.data(), key.size(), &answer, e);
            },
            true);
        // Any nonzero answer means true, so 7 counts as present. After PST_NOT_FOUND exists is
        // untouched and the method returns false, which says that the backend gave no answer, not
        // that the key is absent.
        if (answered) exists = answer != 0;
        return answered;
    }
    bool sync() override {
        if (backend_->sync == nullptr) return false;
        // Sync is treated like a read: PST_NOT_FOUND yields false instead of an exception.
        return served([&](pst_error** e) { return backend_->sync(dao_, e); }, true);
    }

private:
    // Serves getAll and getAllKeys, whose functions have the same signature; both fill whole
    // records.
    bool all(pst_backend_get_all_fn fn, std::vector<DaoRecord>& records) {
        if (fn == nullptr) return false;
        pst_records view{records};
        return served([&](pst_error** e) { return fn(dao_, &view, e); }, true);
    }

    std::shared_ptr<pst_backend> backend_;
    void* dao_;
};

// Destroys the backend when the last of its factory and DAOs is gone.
struct BackendOwner {
    // Null until pst_backend_install hands the backend over, so an owner destroyed before that
    // deletes nothing.
    pst_backend* backend = nullptr;
    ~BackendOwner() { delete backend; }
};

// Makes a DAO by calling the backend's open function. adopt() must come before create(), which
// uses the backend without testing it.
class CBackendFactory : public IDaoFactory {
public:
    ~CBackendFactory() override = default;
    void adopt(std::shared_ptr<pst_backend> backend) noexcept { backend_ = std::move(backend); }

    IDao* create(DaoContext& context, DaoStatus& status) override {
        pst_dao_context view{context, pst_map{context.properties}};
        void* dao = nullptr;
        // Starts as OK, so a backend that does not write an availability is taken as available.
        std::int32_t availability = PST_BACKEND_OK;
        pst_error* error = nullptr;
        const pst_status result =
            backend_->open(backend_->context, &view, &dao, &availability, &error);
        // No CBackendDao exists yet, so close is not called: an open function that fails must
        // itself release what it allocated. The context's properties and the status are left
        // unchanged.
        if (result != PST_OK) throwDaoError(result, error);
        pst_error_destroy(error);
        // From here on the DAO is closed if anything fails.
        auto made = std::make_unique<CBackendDao>(backend_, dao);
        // Publishes the property edits made by open. This happens before the availability check,
        // so the caller sees them even when no DAO is returned.
        context.properties = view.properties.values;
        // The number is cast as it stands, so the backend's availability values must be numbered
        // like DaoStatus.
        status = static_cast<DaoStatus>(availability);
        // For any other status the caller gets null plus the reason in status, and made closes the
        // DAO on the way out.
        if (status != DAO_OK && status != DAO_REMOTE_METADATA_RETRIEVED) return nullptr;
        // Ownership passes to the caller as a raw pointer; deleting it closes the backend's DAO.
        return made.release();
    }

private:
    std::shared_ptr<pst_backend> backend_;
};

// Shared body of the setters. Fn is deduced from both the member pointer and the function, so
// storing a function in a slot of another type does not compile. A null function is accepted and
// empties the slot, and a later call replaces an earlier one.
template <typename Fn>
pst_status setFunction(pst_backend* backend, Fn pst_backend::*slot, Fn fn, const char* name,
                       pst_error** error) {
    return capi::guarded(error, [&] {
        capi::require(backend, name, "backend");
        backend->*slot = fn;
    });
}

// The out-parameters of a command or record that a backend reads.
struct RecordOut {
    // The key and value pointers are required by lendAt; the lengths and the version may be null
    // when the caller does not want them.
    const char** key;
    size_t* keyLength;
    const char** value;
    size_t* valueLength;
    int32_t* version;
};

// Lends the key, value and version of (*items)[index] (a DAOCommand or a
// DaoRecord) through out, after more(item) has lent what else it has; on
// failure every out-parameter is empty.
template <typename Item, typename More>
pst_status lendAt(const void* handle, const std::vector<Item>* items, size_t index,
                  const RecordOut& out, const char* fn, const char* name, pst_error** error,
                  More&& more) noexcept {
    // Cleared before any check, and outside the guarded part, so that the outputs are defined even
    // when the handle or the index is refused.
    if (out.key != nullptr) *out.key = nullptr;
    if (out.keyLength != nullptr) *out.keyLength = 0;
    if (out.value != nullptr) *out.value = nullptr;
    if (out.valueLength != nullptr) *out.valueLength = 0;
    if (out.version != nullptr) *out.version = 0;
    return capi::guarded(error, [&] {
        // Must come before items is used, because the callers pass null items together with a null
        // handle.
        capi::require(handle, fn, name);
        capi::require(out.key, fn, "key");
        capi::require(out.value, fn, "value");
        // With three items the indexes 0 to 2 are valid; 3 gives "pst_commands_at: index out of
        // range" when called from there.
        if (index >= items->size()) throw capi::ArgumentError(std::string(fn) + kIndexOutOfRange);
        const Item& item = (*items)[index];
        // Runs before the key and value are written, so if it throws, those outputs keep their
        // empty values.
        more(item);
        *out.key = capi::lend(item.key, out.keyLength);
        *out.value = capi::lend(item.value, out.valueLength);
        if (out.version != nullptr) *out.version = item.version;
    });
}

}  // namespace

extern "C" {

pst_status PST_CALL pst_backend_create(void* context, pst_context_destructor destroy,
                                       pst_backend** backend, pst_error** error) {
    // Cleared first so that a failed creation leaves null in the caller's variable. In that case
    // destroy is not called and the context still belongs to the caller.
    if (backend != nullptr) *backend = nullptr;
    return capi::guarded(error, [&] {
        capi::require(backend, "pst_backend_create", "backend");
        *backend = new pst_backend(context, destroy);
    });
}

// For a backend that was not installed; null is allowed. After a successful pst_backend_install
// the backend belongs to BackendOwner, and calling this as well would delete it twice.
void PST_CALL pst_backend_destroy(pst_backend* backend) { delete backend; }

// The one function pst_backend_install insists on.
pst_status PST_CALL pst_backend_set_open(pst_backend* backend, pst_backend_open_fn fn,
                                         pst_error** error) {
    return setFunction(backend, &pst_backend::open, fn, "pst_backend_set_open", error);
}
pst_status PST_CALL pst_backend_set_close(pst_backend* backend, pst_backend_close_fn fn,
                                          pst_error** error) {
    return setFunction(backend, &pst_backend::close, fn, "pst_backend_set_close", error);
}
pst_status PST_CALL pst_backend_set_change_set(pst_backend* backend, pst_backend_change_set_fn fn,
                                               pst_error** error) {
    return setFunction(backend, &pst_backend::changeSet, fn, "pst_backend_set_change_set", error);
}
pst_status PST_CALL pst_backend_set_get(pst_backend* backend, pst_backend_get_fn fn,
                                        pst_error** error) {
    return setFunction(backend, &pst_backend::get, fn, "pst_backend_set_get", error);
}
pst_status PST_CALL pst_backend_set_get_all(pst_backend* backend, pst_backend_get_all_fn fn,
                                            pst_error** error) {
    return setFunction(backend, &pst_backend::getAll, fn, "pst_backend_set_get_all", error);
}
// Takes the same function type as pst_backend_set_get_all, so one C function can be given to both
// setters.
pst_status PST_CALL pst_backend_set_get_all_keys(pst_backend* backend, pst_backend_get_all_fn fn,
                                                 pst_error** error) {
    return setFunction(backend, &pst_backend::getAllKeys, fn, "pst_backend_set_get_all_keys",
                       error);
}
pst_status PST_CALL pst_backend_set_query(pst_backend* backend, pst_backend_query_fn fn,
                                          pst_error** error) {
    return setFunction(backend, &pst_backend::query, fn, "pst_backend_set_query", error);
}
pst_status PST_CALL pst_backend_set_exist(pst_backend* backend, pst_backend_exist_fn fn,
                                          pst_error** error) {
    return setFunction(backend, &pst_backend::exist, fn, "pst_backend_set_exist", error);
}
pst_status PST_CALL pst_backend_set_sync(pst_backend* backend, pst_backend_sync_fn fn,
                                         pst_error** error) {
    return setFunction(backend, &pst_backend::sync, fn, "pst_backend_set_sync", error);
}

pst_status PST_CALL pst_backend_install(pst_backend* backend, pst_error** error) {
    return capi::guarded(error, [&] {
        capi::require(backend, "pst_backend_install", "backend");
        // Checked at installation because CBackendFactory::create calls open without testing it.
        if (backend->open == nullptr) throw capi::ArgumentError(kNoOpen);
        // Everything that can fail comes first, so that a failure leaves the
        // backend to the caller; then the factory and its DAOs share it.
        auto owner = std::make_shared<BackendOwner>();
        // This allocation can throw, so it comes while owner is still empty; unwinding then leaves
        // the backend alone.
        auto factory = std::make_unique<CBackendFactory>();
        // From here on the shared count decides when the backend is deleted, and the caller must
        // no longer destroy it.
        owner->backend = backend;
        // This shared_ptr points at the backend but shares the count of owner. When the last copy
        // goes, ~BackendOwner runs and deletes the backend; a plain shared_ptr made from the raw
        // pointer would have to allocate its count at this point.
        factory->adopt(std::shared_ptr<pst_backend>(owner, backend));
        DaoFactoryRegistry::setBackendDaoFactory(factory.release());  // which owns it from now on
    });
}

// Like the domain, app, user and device accessors below, reads straight from the DaoContext given
// to create() and answers a null context with lendNothing.
const char* PST_CALL pst_dao_context_schema_name(const pst_dao_context* context, size_t* length) {
    return context != nullptr ? capi::lend(context->context.schemaName, length)
                              : capi::lendNothing(length);
}
const char* PST_CALL pst_dao_context_domain_id(const pst_dao_context* context, size_t* length) {
    return context != nullptr ? capi::lend(context->context.domainId, length)
                              : capi::lendNothing(length);
}
const char* PST_CALL pst_dao_context_app_id(const pst_dao_context* context, size_t* length) {
    return context != nullptr ? capi::lend(context->context.appId, length)
                              : capi::lendNothing(length);
}
const char* PST_CALL pst_dao_context_user_id(const pst_dao_context* context, size_t* length) {
    return context != nullptr ? capi::lend(context->context.userId, length)
                              : capi::lendNothing(length);
}
const char* PST_CALL pst_dao_context_device_id(const pst_dao_context* context, size_t* length) {
    return context != nullptr ? capi::lend(context->context.deviceId, length)
                              : capi::lendNothing(length);
}
// Gives the editable copy of the properties, not the map in the DaoContext; changes count only if
// open then returns PST_OK.
pst_map* PST_CALL pst_dao_context_properties(pst_dao_context* context) {
    return context != nullptr ? &context->properties : nullptr;
}

// Null counts as empty, so a loop over the count does nothing.
size_t PST_CALL pst_commands_count(const pst_commands* commands) {
    return commands != nullptr ? commands->commands.size() : 0;
}

pst_status PST_CALL pst_commands_at(const pst_commands* commands, size_t index, int32_t* type,
                                    const char** key, size_t* key_length, const char** value,
                                    size_t* value_length, int32_t* version, pst_error** error) {
    // Cleared here because lendAt does not know about the type output.
    if (type != nullptr) *type = 0;
    const RecordOut out{key, key_length, value, value_length, version};
    // The conditional avoids going through a null handle before lendAt has had the chance to
    // report it.
    return lendAt(commands, commands != nullptr ? &commands->commands : nullptr, index, out,
                  "pst_commands_at", "commands", error, [&](const DAOCommand& command) {
                      // Checked inside the callback, so a bad handle, key, value or index is
                      // reported ahead of a missing type.
                      capi::require(type, "pst_commands_at", "type");
                      *type = command.type;
                  });
}

size_t PST_CALL pst_records_count(const pst_records* records) {
    return records != nullptr ? records->records.size() : 0;
}

pst_status PST_CALL pst_records_at(const pst_records* records, size_t index, const char** key,
                                   size_t* key_length, const char** value, size_t* value_length,
                                   int32_t* version, pst_error** error) {
    const RecordOut out{key, key_length, value, value_length, version};
    // A record has no type, so the callback lends nothing more.
    return lendAt(records, records != nullptr ? &records->records : nullptr, index, out,
                  "pst_records_at", "records", error, [](const DaoRecord&) {});
}

pst_status PST_CALL pst_records_append(pst_records* records, const char* key, size_t key_length,
                                       const char* value, size_t value_length, int32_t version,
                                       pst_error** error) {
    constexpr char fn[] = "pst_records_append";
    return capi::guarded(error, [&] {
        capi::require(records, fn, "records");
        // The record is completed before it is appended, so a refused key or value leaves the list
        // as it was.
        DaoRecord record;
        record.key = capi::text(key, key_length, fn, "key");
        record.value = capi::text(value, value_length, fn, "value", false);
        record.version = version;
        records->records.push_back(std::move(record));
    });
}

pst_status PST_CALL pst_records_clear(pst_records* records, pst_error** error) {
    return capi::guarded(error, [&] {
        capi::require(records, "pst_records_clear", "records");
        // Empties the vector of the DAO's caller, including records that were there before the
        // backend was called.
        records->records.clear();
    });
}

}  // extern "C"
