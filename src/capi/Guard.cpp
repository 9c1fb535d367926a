/*
 * Turns C++ exceptions into C status codes and error objects, and checks and copies the texts that
 * cross the C boundary. A body run by guarded throws, guarded catches and calls failWithCurrent,
 * which rethrows to learn the type, has statusOf choose the code and makeError build the object.
 * The argument helpers throw ArgumentError and so rely on running inside such a body. Memory from
 * copyOut goes back through pst_free, while error objects go back through pst_error_destroy.
 */
#include "capi/Guard.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "capi/Utf8.h"
#include "persistence/api/ErrorKind.h"
#include "persistence/api/PersistentManager.h"
#include "persistence/api/Schema.h"
#include "persistence/dao/DaoExceptions.h"

namespace capi {
namespace {

constexpr char kOutOfMemory[] = "out of memory";
constexpr char kUnknownError[] = "an error that is no std::exception";
constexpr char kIsNull[] = " is NULL";
constexpr char kNotUtf8[] = " is not UTF-8";

template <typename T>
bool is(const std::exception& error) {
    // The pointer form of dynamic_cast yields null on a mismatch where the reference form would
    // throw, so the noexcept functions below can use it.
    return dynamic_cast<const T*>(&error) != nullptr;
}

// The first match wins, so a type derived from another one in this list has to be tested before
// its base. A DAO error of no listed type gets the general PST_DAO_ERROR.
pst_status daoStatusOf(const std::exception& error) noexcept {
    if (is<_InvalidScopeDaoException>(error)) return PST_DAO_INVALID_SCOPE;
    if (is<_SchemaNotFoundDaoException>(error)) return PST_DAO_SCHEMA_NOT_FOUND;
    if (is<_UnknownDAOCommandException>(error)) return PST_DAO_UNKNOWN_COMMAND;
    if (is<_InvalidDomainIdDaoException>(error)) return PST_DAO_INVALID_DOMAIN_ID;
    if (is<_InvalidSchemaNameDaoException>(error)) return PST_DAO_INVALID_SCHEMA_NAME;
    if (is<_KeyDoesNotExistDaoException>(error)) return PST_DAO_KEY_DOES_NOT_EXIST;
    if (is<_InvalidKeySizeException>(error)) return PST_DAO_INVALID_KEY_SIZE;
    if (is<_SQLiteErrorException>(error)) return PST_DAO_SQLITE_ERROR;
    if (is<_SQLiteCorruptException>(error)) return PST_DAO_DAMAGED_FILE;
    if (is<_LockTimeOutDaoException>(error)) return PST_DAO_LOCK_TIMEOUT;
    return PST_DAO_ERROR;
}

// Returns null when memory runs out instead of throwing, since failWithCurrent calls it while
// already handling an error. A caller can therefore receive a failing status with no error object
// beside it.
pst_error* makeError(pst_status code, const char* message, std::size_t length) noexcept {
    try {
        auto* made = new pst_error;
        made->code = code;
        made->message.assign(message, length);
        return made;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// Runs from the most specific source to the least: codes carried by the exception itself, then
// argument, memory and DAO errors, then the kinds that Schema tells apart. A new exception type
// needs its test ahead of any broader one that would also match it.
pst_status statusOf(const std::exception& error) noexcept {
    if (is<CodedError>(error)) return static_cast<const CodedError&>(error).code();
    if (is<ArgumentError>(error)) return PST_INVALID_ARGUMENT;
    if (is<std::bad_alloc>(error)) return PST_OUT_OF_MEMORY;
    if (is<_BaseDaoException>(error)) return daoStatusOf(error);
    if (is<PersistentManager::_cant_get_device_id>(error)) return PST_NO_DEVICE_ID;
    switch (Schema::errorKindOf(error)) {
        case Schema::ErrorKind::KeyNotFound:
            return PST_KEY_NOT_FOUND;
        case Schema::ErrorKind::NoMatch:
            return PST_NO_MATCH;
        case Schema::ErrorKind::RemovedKeyNotFound:
            return PST_REMOVED_KEY_NOT_FOUND;
        case Schema::ErrorKind::ValueType:
            return PST_VALUE_TYPE;
        case Schema::ErrorKind::PropertyNotFound:
            return PST_PROPERTY_NOT_FOUND;
        case Schema::ErrorKind::PropertyNotSupported:
            return PST_PROPERTY_NOT_SUPPORTED;
        case Schema::ErrorKind::InvalidScope:
            return PST_INVALID_SCOPE;
        case Schema::ErrorKind::CannotCreate:
            return PST_CANNOT_CREATE;
        case Schema::ErrorKind::Creation:
            return PST_CREATION;
        case Schema::ErrorKind::Update:
            return PST_UPDATE;
        case Schema::ErrorKind::Query:
            return PST_QUERY;
        case Schema::ErrorKind::Seal:
            return PST_SEAL_ERROR;
        // Errors that are no _BaseDaoException but that Schema counts as storage errors arrive
        // here, and share the DAO table so that both routes give the same codes.
        case Schema::ErrorKind::DamagedFile:
        case Schema::ErrorKind::Dao:
            return daoStatusOf(error);
        case Schema::ErrorKind::Other:
            break;
    }
    // Reached only for kind Other: a schema exception still gets a schema code, and whatever is
    // left counts as internal.
    if (is<Schema::_schema_exception>(error)) return PST_SCHEMA_ERROR;
    return PST_INTERNAL_ERROR;
}

// The bare throw needs an exception in flight; without one it would end the program through
// std::terminate.
pst_status failWithCurrent(pst_error** error) noexcept {
    pst_status code = PST_INTERNAL_ERROR;
    const char* message = kUnknownError;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so its handler has to stand first for the fixed
        // message to be used in place of what().
        code = PST_OUT_OF_MEMORY;
        message = kOutOfMemory;
    } catch (const std::exception& e) {
        code = statusOf(e);
        message = e.what();
    } catch (...) {
    }
    // The message lives in the exception, which is alive until this returns.
    if (error != nullptr) *error = makeError(code, message, std::strlen(message));
    // The code is returned even when error is null or no error object could be made, so the status
    // alone is enough to detect a failure.
    return code;
}

// With function "pst_map_get" and name "map" the message reads "pst_map_get: map is NULL".
void require(const void* pointer, const char* function, const char* name) {
    if (pointer == nullptr) throw ArgumentError(std::string(function) + ": " + name + kIsNull);
}

std::string text(const char* data, std::size_t length, const char* function, const char* name,
                 bool utf8) {
    // A null pointer is refused even with length 0, and before strlen could read through it.
    require(data, function, name);
    if (length == PST_NUL_TERMINATED) length = std::strlen(data);
    if (utf8 && !isUtf8(data, length))
        throw ArgumentError(std::string(function) + ": " + name + kNotUtf8);
    // Copies by length, so zero bytes inside the text survive when the caller passed an explicit
    // length.
    return std::string(data, length);
}

// Uses malloc because pst_free releases with free. The extra byte makes "abc" take 4 bytes and an
// empty text 1, so the result is never null.
char* copyOut(const std::string& value) {
    auto* copy = static_cast<char*>(std::malloc(value.size() + 1));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, value.data(), value.size());
    copy[value.size()] = '\0';
    return copy;
}

}  // namespace capi

extern "C" {

void PST_CALL pst_free(void* memory) { std::free(memory); }

// A null error reports PST_INVALID_ARGUMENT rather than PST_OK, so a missing object is not
// mistaken for success.
pst_status PST_CALL pst_error_code(const pst_error* error) {
    return error != nullptr ? error->code : PST_INVALID_ARGUMENT;
}

// The pointer is lent from the error object and ends with pst_error_destroy.
const char* PST_CALL pst_error_message(const pst_error* error, size_t* length) {
    return error != nullptr ? capi::lend(error->message, length) : capi::lendNothing(length);
}

pst_error* PST_CALL pst_error_create(pst_status code, const char* message, size_t length) {
    // A null message is accepted only with length 0 and then stands for an empty one. Failure is
    // reported by a null result, as there is no status to return.
    if (message == nullptr && length != 0) return nullptr;
    if (message == nullptr) message = "";
    if (length == PST_NUL_TERMINATED) length = std::strlen(message);
    return capi::makeError(code, message, length);
}

void PST_CALL pst_error_destroy(pst_error* error) { delete error; }

}  // extern "C"
