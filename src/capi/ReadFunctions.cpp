// Read results: entry lists, entries, key lists and cursors.
#include "capi/Guard.h"
#include "capi/Handles.h"
#include "persistence/api/Schema.h"
#include "persistence/serialization/TypedValue.h"

namespace {

// Reads entry's value with decode, after the checks of every typed read.
template <typename T, typename Decode>
pst_status decodeInto(const pst_entry* entry, T* value, pst_error** error, const char* fn,
                      Decode&& decode) noexcept {
    // Resets the output to its zero value before the checks, so a failed read leaves 0 and not an
    // old number. Errors thrown by decode become statuses through guarded.
    if (value != nullptr) *value = T();
    return capi::guarded(error, [&] {
        capi::require(entry, fn, "entry");
        capi::require(value, fn, "value");
        *value = decode(entry->value);
    });
}

}  // namespace

extern "C" {

size_t PST_CALL pst_entries_count(const pst_entries* entries) {
    return entries != nullptr ? entries->entries.size() : 0;
}

// The entry is lent from the list and lives until pst_entries_destroy. An index out of range gives
// null, which the entry functions accept and treat as a missing entry.
const pst_entry* PST_CALL pst_entries_at(const pst_entries* entries, size_t index) {
    if (entries == nullptr || index >= entries->entries.size()) return nullptr;
    return &entries->entries[index];
}

void PST_CALL pst_entries_destroy(pst_entries* entries) { delete entries; }

const char* PST_CALL pst_entry_key(const pst_entry* entry, size_t* length) {
    return entry != nullptr ? capi::lend(entry->key, length) : capi::lendNothing(length);
}

// Gives the stored form with its type information, not the decoded text that pst_entry_text
// returns.
const char* PST_CALL pst_entry_serialized(const pst_entry* entry, size_t* length) {
    return entry != nullptr ? capi::lend(entry->value, length) : capi::lendNothing(length);
}

pst_status PST_CALL pst_entry_type(const pst_entry* entry, pst_type* type, pst_error** error) {
    return decodeInto(entry, type, error, "pst_entry_type", [](const std::string& value) {
        const std::int32_t code = splitTypedValue(value).type;
        // A type code outside the range from PST_TYPE_INT to PST_TYPE_STRING is reported as
        // PST_TYPE_RAW, so callers see only the types of the interface. The range test relies on
        // those constants being consecutive.
        return code >= PST_TYPE_INT && code <= PST_TYPE_STRING ? code : PST_TYPE_RAW;
    });
}

pst_status PST_CALL pst_entry_int(const pst_entry* entry, int64_t* value, pst_error** error) {
    return decodeInto(entry, value, error, "pst_entry_int", Schema::decodeInt);
}

pst_status PST_CALL pst_entry_uint(const pst_entry* entry, uint64_t* value, pst_error** error) {
    return decodeInto(entry, value, error, "pst_entry_uint", Schema::decodeUInt);
}

pst_status PST_CALL pst_entry_double(const pst_entry* entry, double* value, pst_error** error) {
    return decodeInto(entry, value, error, "pst_entry_double", Schema::decodeDouble);
}

pst_status PST_CALL pst_entry_bool(const pst_entry* entry, int32_t* value, pst_error** error) {
    // C callers get exactly 1 or 0 in an int32_t, whose size does not depend on the compiler as
    // that of a bool might.
    return decodeInto(entry, value, error, "pst_entry_bool",
                      [](const std::string& v) { return Schema::decodeBool(v) ? 1 : 0; });
}

pst_status PST_CALL pst_entry_text(const pst_entry* entry, const char** value, size_t* length,
                                   pst_error** error) {
    constexpr char fn[] = "pst_entry_text";
    if (value != nullptr) *value = nullptr;
    if (length != nullptr) *length = 0;
    return capi::guarded(error, [&] {
        capi::require(entry, fn, "entry");
        capi::require(value, fn, "value");
        // Decodes on the first call only; later calls lend the same string, so earlier pointers
        // stay valid. When decoding throws nothing is kept, and the next call tries again.
        if (!entry->decodedText) entry->decodedText = Schema::decodeString(entry->value);
        *value = capi::lend(*entry->decodedText, length);
    });
}

size_t PST_CALL pst_keys_count(const pst_keys* keys) {
    return keys != nullptr ? keys->keys.size() : 0;
}

const char* PST_CALL pst_keys_at(const pst_keys* keys, size_t index, size_t* length) {
    if (keys == nullptr || index >= keys->keys.size()) {
        if (length != nullptr) *length = 0;
        // Null marks an index out of range, whereas an empty key gives a pointer to an empty text.
        // The length is 0 in both cases.
        return nullptr;
    }
    return capi::lend(keys->keys[index], length);
}

void PST_CALL pst_keys_destroy(pst_keys* keys) { delete keys; }

// Each call lends one entry and empties the one before it. With two entries, the first call lends
// entry 0 and sets next to 1, the second empties entry 0 and lends entry 1, and the third empties
// entry 1 and returns PST_END.
pst_status PST_CALL pst_cursor_next(pst_cursor* cursor, const pst_entry** entry,
                                    pst_error** error) {
    constexpr char fn[] = "pst_cursor_next";
    if (entry != nullptr) *entry = nullptr;
    pst_status status = capi::guarded(error, [&] {
        capi::require(cursor, fn, "cursor");
        capi::require(entry, fn, "entry");
    });
    // Leaves before the cursor is touched, so a call with a bad argument neither skips an entry
    // nor empties the one lent last.
    if (status != PST_OK) return status;
    // The entry lent before this call is no longer needed: its texts go now.
    if (cursor->next > 0)
        cursor->entries[cursor->next - 1] = pst_entry(std::string(), std::string());
    // The end is a status of its own without an error object, and entry stays null. Since next no
    // longer moves, further calls return PST_END again.
    if (cursor->next >= cursor->entries.size()) return PST_END;
    *entry = &cursor->entries[cursor->next++];
    return PST_OK;
}

// Also ends the entry lent last, along with its key and value texts.
void PST_CALL pst_cursor_destroy(pst_cursor* cursor) { delete cursor; }

}  // extern "C"
