// Texts through the C interface: any bytes as keys, values, query texts,
// configuration entries and sealed texts. A text is accepted exactly when it
// is UTF-8 (checked here by decoding and encoding again), a text value comes
// back byte for byte, a key of 1 to 100 bytes is stored and any other is
// refused with the flush error, and no call ever gives another status.
//
// Input: byte 0 chooses the operation, byte 1 the key length (0 to 127), then
// the key, then the text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "persistence/capi/persistence_c.h"

using fuzzsupport::fail;
using fuzzsupport::quoted;

namespace {

// Opened once in LLVMFuzzerInitialize and shared by every later input, so a key left behind by one
// input would be seen by the next.
pst_schema* schema = nullptr;

// The oracle: decode every code point (any lead byte, any length up to four),
// then encode it again in the shortest form; UTF-8 is what survives unchanged
// and holds no surrogate and nothing above U+10FFFF.
bool utf8(const std::string& bytes) {
    std::string again;
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A
        // continuation byte such as 0x80, or 0xF8 and above, fits no pattern and gives 0.
        const std::size_t length = lead < 0x80       ? 1
                                   : lead >> 5 == 6  ? 2
                                   : lead >> 4 == 14 ? 3
                                   : lead >> 3 == 30 ? 4
                                                     : 0;
        // This also refuses a sequence cut off by the end of the text, before the loop below could
        // read past it.
        if (length == 0 || i + length > bytes.size()) return false;
        // The shifted mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two,
        // three or four bytes. For C3 AB the lead gives 3, and 3 << 6 | 0x2B is 0xEB.
        std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = point << 6 | (next & 0x3F);
        }
        // Three bytes can carry a surrogate and four can carry values above 0x10FFFF. Encoding
        // again would reproduce both unchanged, so they need this test of their own.
        if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        if (point < 0x80) {
            again += static_cast<char>(point);
        } else if (point < 0x800) {
            again += static_cast<char>(0xC0 | point >> 6);
            again += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            again += static_cast<char>(0xE0 | point >> 12);
            again += static_cast<char>(0x80 | (point >> 6 & 0x3F));
            again += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            again += static_cast<char>(0xF0 | point >> 18);
            again += static_cast<char>(0x80 | (point >> 12 & 0x3F));
            again += static_cast<char>(0x80 | (point >> 6 & 0x3F));
            again += static_cast<char>(0x80 | (point & 0x3F));
        }
        i += length;
    }
    // Overlong forms fail here: C0 80 decodes to 0, which is encoded again as the single byte 00.
    // An empty text passes.
    return again == bytes;
}

// The status of a call, its error object checked and freed: present exactly
// on failure, with the same code.
pst_status checked(pst_status status, pst_error* error, const char* call) {
    // PST_END counts with PST_OK as no failure, so neither may come with an error object. A caller
    // that passes a null error thereby also asserts that its call did not fail.
    if ((status != PST_OK && status != PST_END) != (error != nullptr) ||
        (error != nullptr && pst_error_code(error) != status))
        fail(std::string(call) + ": status and error object disagree");
    pst_error_destroy(error);
    return status;
}

void expect(pst_status status, pst_status wanted, const char* call, const std::string& key,
            const std::string& text) {
    if (status != wanted)
        fail(std::string(call) + " gave " + std::to_string(status) + ", not " +
             std::to_string(wanted) + ", for key " + quoted(key) + " and text " + quoted(text));
}

// What a set gives for key (valid texts otherwise).
pst_status setStatus(const std::string& key, bool textValid) {
    // UTF-8 is judged before the length, so an invalid key of 120 bytes expects
    // PST_INVALID_ARGUMENT, not PST_UPDATE. The limit counts bytes: 50 two-byte characters fit, 51
    // do not.
    if (!utf8(key) || !textValid) return PST_INVALID_ARGUMENT;
    return key.empty() || key.size() > 100 ? PST_UPDATE : PST_OK;
}

void setAndRead(const std::string& key, const std::string& text) {
    pst_error* error = nullptr;
    pst_status status =
        pst_schema_set_text(schema, key.data(), key.size(), text.data(), text.size(), &error);
    status = checked(status, error, "pst_schema_set_text");
    expect(status, setStatus(key, utf8(text)), "pst_schema_set_text", key, text);
    // The refusal was already compared with the expected status, and there is no value to read
    // back.
    if (status != PST_OK) return;
    pst_entries* entries = nullptr;
    error = nullptr;
    status = checked(pst_schema_get(schema, key.data(), key.size(), &entries, &error), error,
                     "pst_schema_get");
    expect(status, PST_OK, "pst_schema_get", key, text);
    const char* back = nullptr;
    std::size_t length = 0;
    error = nullptr;
    status = checked(pst_entry_text(pst_entries_at(entries, 0), &back, &length, &error), error,
                     "pst_entry_text");
    // Building the string from back and length compares zero bytes inside the text as well. The
    // comparison has to come before entries is destroyed, because back was obtained through it.
    if (status != PST_OK || std::string(back, length) != text)
        fail("text " + quoted(text) + " did not come back");
    pst_entries_destroy(entries);
    error = nullptr;
    // Takes the key out again so that it does not carry over to the next input.
    checked(pst_schema_remove(schema, key.data(), key.size(), &error), error, "pst_schema_remove");
}

void setSerialized(const std::string& key, const std::string& text) {
    pst_error* error = nullptr;
    pst_status status =
        pst_schema_set_serialized(schema, key.data(), key.size(), text.data(), text.size(), &error);
    status = checked(status, error, "pst_schema_set_serialized");
    // The text counts as valid whatever its bytes are, so only the key can cause a refusal here.
    expect(status, setStatus(key, true), "pst_schema_set_serialized", key, text);
    if (status != PST_OK) return;
    pst_entries* entries = nullptr;
    error = nullptr;
    checked(pst_schema_get(schema, key.data(), key.size(), &entries, &error), error,
            "pst_schema_get");
    const pst_entry* entry = pst_entries_at(entries, 0);
    pst_type type = -1;
    error = nullptr;
    checked(pst_entry_type(entry, &type, &error), error, "pst_entry_type");
    if (type < PST_TYPE_RAW || type > PST_TYPE_STRING) fail("a type out of range");
    const char* back = nullptr;
    std::size_t length = 0;
    error = nullptr;
    status = checked(pst_entry_text(entry, &back, &length, &error), error, "pst_entry_text");
    // The two calls must agree in both directions: a string entry has to yield its text, and an
    // entry of another type has to refuse.
    if ((status == PST_OK) != (type == PST_TYPE_STRING))
        fail("pst_entry_text and pst_entry_type disagree");
    std::int64_t number = 0;
    // pst_entry_text may have failed just above, and checked then freed its error object. Without
    // this reset the stale pointer could be taken for an error of the next call.
    error = nullptr;
    status = checked(pst_entry_int(entry, &number, &error), error, "pst_entry_int");
    // Arbitrary serialized bytes may or may not hold an integer, so both outcomes pass, but no
    // third status does.
    if (status != PST_OK && status != PST_VALUE_TYPE)
        fail("pst_entry_int gave " + std::to_string(status));
    pst_entries_destroy(entries);
    error = nullptr;
    checked(pst_schema_remove(schema, key.data(), key.size(), &error), error, "pst_schema_remove");
}

void query(const std::string& text, std::int32_t type) {
    pst_cursor* cursor = nullptr;
    pst_error* error = nullptr;
    const pst_status status =
        checked(pst_schema_cursor_query(schema, text.data(), text.size(), type, PST_SORT_NONE, 3,
                                        &cursor, &error),
                error, "pst_schema_cursor_query");
    const pst_status wanted = !utf8(text) ? PST_INVALID_ARGUMENT : PST_NO_MATCH;
    if (status != PST_OK) expect(status, wanted, "pst_schema_cursor_query", "", text);
    const pst_entry* entry = nullptr;
    // Walks the cursor until the first status other than PST_OK, without looking at the entries. A
    // cursor still null after a refused query skips the loop.
    while (cursor != nullptr && pst_cursor_next(cursor, &entry, nullptr) == PST_OK) {
    }
    pst_cursor_destroy(cursor);
}

void configure(const std::string& key, const std::string& text) {
    pst_map* map = nullptr;
    // No error object is requested, so checked aborts if the map cannot be created.
    checked(pst_map_create(&map, nullptr), nullptr, "pst_map_create");
    pst_error* error = nullptr;
    const pst_status status =
        checked(pst_map_set(map, key.data(), key.size(), text.data(), text.size(), &error), error,
                "pst_map_set");
    // Unlike a schema key, a map key has no length rule here: an empty one and one of 127 bytes
    // must both be accepted.
    expect(status, utf8(key) && utf8(text) ? PST_OK : PST_INVALID_ARGUMENT, "pst_map_set", key,
           text);
    const char* value = nullptr;
    std::size_t length = 0;
    error = nullptr;
    const pst_status got = checked(
        pst_map_get(map, key.data(), key.size(), &value, &length, &error), error, "pst_map_get");
    // After a refused set the result of the get is left open; only its status and error object
    // have to agree.
    if (status == PST_OK && (got != PST_OK || std::string(value, length) != text))
        fail("map lost " + quoted(text));
    pst_map_destroy(map);
}

// This harness configures no key, so each text, even an empty one, must end in PST_SEAL_ERROR.
void unseal(const std::string& text) {
    char* plain = nullptr;
    std::size_t length = 0;
    pst_error* error = nullptr;
    const pst_status status =
        checked(pst_unseal(text.data(), text.size(), &plain, &length, &error), error, "pst_unseal");
    if (status != PST_SEAL_ERROR) fail("unseal without a key gave " + std::to_string(status));
    // Both variables start as null and zero, so a failed call that wrote to either is caught.
    if (plain != nullptr || length != 0) fail("a failed unseal left an out-parameter set");
}

}  // namespace

// libFuzzer calls this once before the first input. The store folder has to be configured before
// the schema is opened.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::useFreshStore();
    pst_error* error = nullptr;
    const pst_status status = pst_schema_open_local("capi", PST_NUL_TERMINATED, "fuzz", 4, "app", 3,
                                                    "user", 4, nullptr, &schema, &error);
    if (status != PST_OK)
        fail(std::string("cannot open the schema: ") + pst_error_message(error, nullptr));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int op = data[0] % 6;
    // The key length is capped by what follows the two header bytes. With size 10, a second byte
    // of 3 gives a 3-byte key and a 5-byte text, while 200 gives min(72, 8), so the key takes all
    // 8 and the text is empty. Lengths from 101 to 127 reach the refusal of long keys.
    const std::size_t keySize = std::min<std::size_t>(data[1] % 128, size - 2);
    const std::string key(reinterpret_cast<const char*>(data) + 2, keySize);
    const std::string text(reinterpret_cast<const char*>(data) + 2 + keySize, size - 2 - keySize);
    switch (op) {
        case 0:
            setAndRead(key, text);
            break;
        case 1:
            setSerialized(key, text);
            break;
        case 2:
            // The second byte serves twice here: a 5 gives type 2 and also makes the query text
            // start five bytes further on.
            query(text, data[1] % 3);
            break;
        case 3:
            configure(key, text);
            break;
        case 4:
            unseal(text);
            break;
        default: {
            pst_error* error = nullptr;
            const pst_status status =
                checked(pst_schema_remove(schema, key.data(), key.size(), &error), error,
                        "pst_schema_remove");
            // Auto-flush: a valid key that has no value fails at the flush.
            if (status != PST_OK && status != PST_REMOVED_KEY_NOT_FOUND && status != PST_UPDATE &&
                status != PST_INVALID_ARGUMENT)
                fail("pst_schema_remove gave " + std::to_string(status));
            // PST_INVALID_ARGUMENT must appear exactly for keys that are not UTF-8, so an empty or
            // overlong key has to give one of the other statuses.
            if (utf8(key) != (status != PST_INVALID_ARGUMENT))
                fail("pst_schema_remove and UTF-8 disagree");
            break;
        }
    }
    return 0;
}
