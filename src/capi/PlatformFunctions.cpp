// Sealed texts, the log and the backend factory.
#include <memory>

#include "capi/ContextHolder.h"
#include "capi/Guard.h"
#include "persistence/dao/DaoFactoryRegistry.h"
#include "persistence/platform/LogService.h"
#include "persistence/platform/SealService.h"

namespace {

// Hands a text to a char** out-parameter and its length.
void handOut(const std::string& value, char** out, size_t* length) {
    *out = capi::copyOut(value);
    // The length leaves out the closing zero byte. It is set last, so a failed copy leaves it at
    // the 0 the caller's function stored.
    if (length != nullptr) *length = value.size();
}

}  // namespace

extern "C" {

pst_status PST_CALL pst_seal(const char* plain, size_t plain_length, char** sealed,
                             size_t* sealed_length, pst_error** error) {
    constexpr char fn[] = "pst_seal";
    if (sealed != nullptr) *sealed = nullptr;
    if (sealed_length != nullptr) *sealed_length = 0;
    return capi::guarded(error, [&] {
        // The false turns off the UTF-8 check, so any bytes can be sealed, including zero bytes
        // when a length is given.
        const std::string p = capi::text(plain, plain_length, fn, "plain", false);
        // Checked before sealing, so no work is done for a result that could not be returned.
        capi::require(sealed, fn, "sealed");
        handOut(SealService::seal(p), sealed, sealed_length);
    });
}

pst_status PST_CALL pst_unseal(const char* sealed, size_t sealed_length, char** plain,
                               size_t* plain_length, pst_error** error) {
    constexpr char fn[] = "pst_unseal";
    if (plain != nullptr) *plain = nullptr;
    if (plain_length != nullptr) *plain_length = 0;
    return capi::guarded(error, [&] {
        const std::string s = capi::text(sealed, sealed_length, fn, "sealed", false);
        capi::require(plain, fn, "plain");
        std::string unsealed;
        // Decrypts into a local string, so when this throws, plain keeps the null set above and no
        // partial text gets out.
        SealService::decrypt(s, unsealed);
        handOut(unsealed, plain, plain_length);
    });
}

pst_status PST_CALL pst_seal_generate_key_file(const char* path, size_t path_length,
                                               pst_error** error) {
    return capi::guarded(error, [&] {
        SealService::generateKeyFile(
            capi::text(path, path_length, "pst_seal_generate_key_file", "path"));
    });
}

pst_status PST_CALL pst_backend_restore_default(pst_error** error) {
    return capi::guarded(error, [] { DaoFactoryRegistry::restoreDefaultBackendDaoFactory(); });
}

pst_status PST_CALL pst_log_set_sink(pst_log_sink sink, void* context,
                                     pst_context_destructor destroy, pst_error** error) {
    return capi::guarded(error, [&] {
        // A null sink installs an empty function. context and destroy are not looked at in this
        // case, so the context stays with the caller.
        if (sink == nullptr) {
            LogService::setSink(LogService::Sink());
            return;
        }
        // The shared pointer lets the lambda be copied, as std::function requires, while the
        // holder itself cannot be. The context is destroyed once, when the last copy of the sink
        // goes.
        auto holder = std::make_shared<capi::ContextHolder>(context, destroy);
        try {
            LogService::setSink([sink, holder](const std::string& line) {
                sink(holder->context(), line.data(), line.size());
            });
        } catch (...) {
            // Disarms before rethrowing, because releasing the holder during unwinding would
            // otherwise destroy a context that the failed call leaves to the caller.
            holder->disarm();
            throw;
        }
    });
}

}  // extern "C"
