// Watches and their notices.
#include <chrono>
#include <memory>

#include "capi/ContextHolder.h"
#include "capi/Guard.h"
#include "capi/Handles.h"

namespace {

// The limit itself is still accepted.
constexpr std::int64_t kLongestPollInterval = 86400000;  // a day, in milliseconds
// Spells out the limit, so it has to change together with kLongestPollInterval.
constexpr char kBadInterval[] = "pst_watch_set_poll_interval: milliseconds is not 1 to 86400000";
constexpr char kBadIndex[] = "pst_notice_change: index out of range";

}  // namespace

extern "C" {

pst_status PST_CALL pst_schema_watch(pst_schema* schema, pst_watch_callback callback, void* context,
                                     pst_context_destructor destroy, pst_watch** watch,
                                     pst_error** error) {
    constexpr char fn[] = "pst_schema_watch";
    if (watch != nullptr) *watch = nullptr;
    return capi::guarded(error, [&] {
        capi::require(schema, fn, "schema");
        // A function pointer does not convert to const void* by itself, hence the cast.
        capi::require(reinterpret_cast<const void*>(callback), fn, "callback");
        capi::require(watch, fn, "watch");
        auto made = std::make_unique<pst_watch>();
        // Made before the watch is registered, so that a notice arriving at once already finds its
        // context.
        made->context = std::make_shared<capi::ContextHolder>(context, destroy);
        // The callback holds only a weak reference, so copies of it kept elsewhere do not prolong
        // the life of the context.
        std::weak_ptr<capi::ContextHolder> borrowed = made->context;
        try {
            made->watch = schema->schema.watch([callback, borrowed](const SchemaNotice& notice) {
                // Held until callback returns, so the context cannot go away in the middle of a
                // call. Once the handle has let go of it, lock() gives null and the notice is
                // dropped.
                const std::shared_ptr<capi::ContextHolder> holder = borrowed.lock();
                if (!holder) return;
                // Lives on this stack frame: the C callback may use the notice only until it
                // returns.
                const pst_notice view{notice};
                callback(holder->context(), &view);
            });
        } catch (...) {
            // Must come before the rethrow, because unwinding destroys made and its reference to
            // the holder. The caller gets no handle in this case.
            made->context->disarm();
            throw;
        }
        *watch = made.release();
    });
}

void PST_CALL pst_watch_destroy(pst_watch* watch) {
    try {
        delete watch;
    } catch (...) {
        // Stopping a watch throws nothing; nothing may leave here.
    }
}

pst_status PST_CALL pst_watch_set_poll_interval(int64_t milliseconds, pst_error** error) {
    return capi::guarded(error, [&] {
        // Out-of-range values are refused, not clamped: 0 and 86400001 fail, 1 and 86400000 pass.
        if (milliseconds < 1 || milliseconds > kLongestPollInterval)
            throw capi::ArgumentError(kBadInterval);
        SchemaWatch::setPollInterval(std::chrono::milliseconds(milliseconds));
    });
}

// The text is lent, not copied, so it is good only as long as the notice. A null notice is no
// error here.
const char* PST_CALL pst_notice_schema_name(const pst_notice* notice, size_t* length) {
    return notice != nullptr ? capi::lend(notice->notice.schemaName, length)
                             : capi::lendNothing(length);
}

const char* PST_CALL pst_notice_domain(const pst_notice* notice, size_t* length) {
    return notice != nullptr ? capi::lend(notice->notice.domainId, length)
                             : capi::lendNothing(length);
}

// && binds tighter than ?:, so a null notice gives 0.
int32_t PST_CALL pst_notice_whole_schema(const pst_notice* notice) {
    return notice != nullptr && notice->notice.wholeSchema ? 1 : 0;
}

size_t PST_CALL pst_notice_change_count(const pst_notice* notice) {
    return notice != nullptr ? notice->notice.changes.size() : 0;
}

pst_status PST_CALL pst_notice_change(const pst_notice* notice, size_t index, int32_t* kind,
                                      const char** key, size_t* key_length, pst_error** error) {
    constexpr char fn[] = "pst_notice_change";
    if (kind != nullptr) *kind = 0;
    if (key != nullptr) *key = nullptr;
    if (key_length != nullptr) *key_length = 0;
    return capi::guarded(error, [&] {
        capi::require(notice, fn, "notice");
        capi::require(kind, fn, "kind");
        capi::require(key, fn, "key");
        // With 3 changes the valid indexes are 0 to 2; with none, every index is refused.
        if (index >= notice->notice.changes.size()) throw capi::ArgumentError(kBadIndex);
        const SchemaChange& change = notice->notice.changes[index];
        *kind = change.kind;
        *key = capi::lend(change.key, key_length);
    });
}

}  // extern "C"
