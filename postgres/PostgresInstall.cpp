// The C interface's entry to the PostgreSQL backend.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "capi/Utf8.h"
#include "persistence/capi/persistence_c.h"
#include "persistence/dao/DaoFactoryRegistry.h"
#include "persistence/postgres/PostgresDaoFactory.h"

namespace {

constexpr char kNullConninfo[] = "pst_postgres_install: conninfo is NULL";
constexpr char kNotUtf8[] = "pst_postgres_install: conninfo is not UTF-8";
constexpr char kOutOfMemory[] = "out of memory";
constexpr char kUnknownError[] = "an error that is no std::exception";

// Returns the code it was given, so a caller can report and return in one statement. A null error
// pointer means that the caller wants the code alone.
pst_status fail(pst_error** error, pst_status code, const char* message) {
    if (error != nullptr) *error = pst_error_create(code, message, std::strlen(message));
    return code;
}

}  // namespace

extern "C" pst_status PST_CALL pst_postgres_install(const char* conninfo, size_t conninfo_length,
                                                    pst_error** error) {
    // Cleared first, so that after success the caller finds null and not a stale pointer.
    if (error != nullptr) *error = nullptr;
    if (conninfo == nullptr) return fail(error, PST_INVALID_ARGUMENT, kNullConninfo);
    // The length is measured only after the null check, as strlen needs a real text.
    if (conninfo_length == PST_NUL_TERMINATED) conninfo_length = std::strlen(conninfo);
    if (!capi::isUtf8(conninfo, conninfo_length))
        return fail(error, PST_INVALID_ARGUMENT, kNotUtf8);
    try {
        // Installing opens no connection: the factory keeps the conninfo and connects when a
        // schema is created, so a wrong host isn't noticed here.
        auto factory = std::make_unique<PostgresDaoFactory>(std::string(conninfo, conninfo_length));
        DaoFactoryRegistry::setBackendDaoFactory(factory.get());  // the registry owns it now
        // Released after the registry call returns; if that call throws, the unique_ptr still
        // deletes the factory.
        factory.release();
        return PST_OK;
    } catch (const std::bad_alloc&) {
        return fail(error, PST_OUT_OF_MEMORY, kOutOfMemory);
    } catch (const std::exception& e) {
        return fail(error, PST_INTERNAL_ERROR, e.what());
    } catch (...) {
        // Exceptions must not cross into C callers, so the last handler takes whatever the others
        // let through.
        return fail(error, PST_INTERNAL_ERROR, kUnknownError);
    }
}
