// Keys and values through set and get: every value comes back as it was
// stored, a key of 1 to 100 bytes is accepted and any other is refused with
// the flush error, and nothing else ever happens.
//
// Input: byte 0 chooses the operation, byte 1 the key length (0 to 127), then
// the key, then the value.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "FuzzSupport.h"
#include "persistence/persistence.h"
#include "persistence/serialization/TypedValue.h"

using fuzzsupport::fail;
using fuzzsupport::quoted;

namespace {

const std::string kFlushError =
    "KeyValueSchema flush() error due to: SQLiteDaoImpl::changeSet: Error executing change commands under "
    "transaction, rollback done.";

const std::string kNothingFound =
    "KeyValueSchema getAllRawData() error due to:" + std::string(75, ' ') + "Can't request in the local DAO";

std::unique_ptr<KeyValueSchema> single;
std::unique_ptr<KeyValueSchema> multi;

std::vector<std::string> values(KeyValueSchema& schema, const std::string& key) {
    std::vector<Schema::internal_proxy> out;
    try {
        schema.get(key, out);
    } catch (const Schema::_query_exception& e) {
        // The message is a character string: it ends at a zero byte of the key.
        const std::string full = "KeyValueSchema error get() due to: invalid key ->" + key;
        if (std::string(full.c_str()) != e.what()) fail(std::string("get failed: ") + e.what());
        return {};
    }
    std::vector<std::string> texts;
    for (const auto& e : out) {
        if (e.key != key) fail("get of " + quoted(key) + " gave key " + quoted(e.key));
        texts.push_back(e.value);
    }
    if (texts.empty()) fail("get gave no value and no error for " + quoted(key));
    return texts;
}

// Stores through store(); a valid key must then hold exactly expected, an
// invalid one must have been refused with the flush error.
template <typename Store>
void roundTrip(KeyValueSchema& schema, const std::string& key, Store store, const std::string& expected) {
    const bool validKey = !key.empty() && key.size() <= 100;
    try {
        store();
    } catch (const Schema::_update_exception& e) {
        if (validKey) fail("set of key " + quoted(key) + " failed: " + e.what());
        if (kFlushError != e.what()) fail(std::string("invalid key refused with ") + e.what());
        if (!values(schema, key).empty()) fail("a refused key has a value");
        return;
    }
    if (!validKey) fail("key of " + std::to_string(key.size()) + " bytes was accepted");
    const auto got = values(schema, key);
    if (got.size() != 1 || got[0] != expected)
        fail("key " + quoted(key) + ": stored " + quoted(expected) + ", read " +
             (got.empty() ? std::string("nothing") : quoted(got[0])));
    schema.remove(key);
    if (schema.exist(key)) fail("key " + quoted(key) + " exists after remove");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::useFreshStore();
    single = std::make_unique<KeyValueSchema>(PersistentManager::initLocal("single", "fuzz", "app", "user"));
    std::map<std::string, std::string> props{{"MULTIVALUED", "YES"}};
    multi = std::make_unique<KeyValueSchema>(PersistentManager::initLocal("multi", "fuzz", "app", "user", props));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int op = data[0] % 5;
    const std::size_t keySize = std::min<std::size_t>(data[1] % 128, size - 2);
    const std::string key(reinterpret_cast<const char*>(data) + 2, keySize);
    const std::string value(reinterpret_cast<const char*>(data) + 2 + keySize, size - 2 - keySize);

    switch (op) {
        case 0:  // a serialized text as it is: it comes back as split and joined
            roundTrip(
                *single, key, [&] { single->setSerialized(key, value); },
                joinTypedValue(splitTypedValue(value)));
            break;
        case 1:  // any bytes as a string value
            roundTrip(
                *single, key, [&] { single->set(key, value); }, Schema::encodeString(value));
            if (!key.empty() && key.size() <= 100) {
                single->set(key, value);
                if (Schema::decodeString(values(*single, key).at(0)) != value)
                    fail("string " + quoted(value) + " did not come back");
                single->remove(key);
            }
            break;
        case 2: {  // numbers from the value's bytes
            std::int64_t i = 0;
            double d = 0;
            std::memcpy(&i, value.data(), std::min(sizeof i, value.size()));
            std::memcpy(&d, value.data(), std::min(sizeof d, value.size()));
            roundTrip(
                *single, key, [&] { single->set(key, i); }, Schema::encodeInt(i));
            if (!key.empty() && key.size() <= 100) {
                single->set(key, d);
                const double back = Schema::decodeDouble(values(*single, key).at(0));
                // NaN is stored as "nan", without its sign and payload.
                const bool same = std::isnan(d) ? std::isnan(back) : back == d && std::signbit(back) == std::signbit(d);
                if (!same)
                    fail("double did not come back: " + Schema::encodeDouble(d));
                single->remove(key);
            }
            break;
        }
        case 3: {  // two values of one key in the multi-valued schema, in order
            if (key.empty() || key.size() > 100) {
                roundTrip(
                    *multi, key, [&] { multi->set(key, value); }, "");
                break;
            }
            multi->set(key, value);
            multi->set(key, value + "2");
            const auto got = values(*multi, key);
            if (got.size() != 2 || Schema::decodeString(got[0]) != value || Schema::decodeString(got[1]) != value + "2")
                fail("multi-valued key " + quoted(key) + " did not keep its two values");
            multi->remove(key);
            if (multi->exist(key)) fail("multi-valued key exists after remove");
            break;
        }
        case 4: {  // a query: a stored key finds itself; an empty schema finds nothing
            const bool validKey = !key.empty() && key.size() <= 100;
            const auto type = static_cast<Schema::QueryType>(keySize % 4);
            const auto sort = static_cast<Schema::SortType>(keySize % 3);
            if (validKey) {
                single->set(key, value);
                const auto found = single->query(key, type, sort, data[1]);
                if (found.size() != 1 || found[0].key != key || found[0].value != joinTypedValue("0", 5))
                    fail("query of the only key " + quoted(key) + " gave " + std::to_string(found.size()) +
                         " entries");
                single->remove(key);
                break;
            }
            try {
                const auto found = single->query(value, type, sort, data[1]);
                fail("query in an empty schema found " + std::to_string(found.size()) + " entries");
            } catch (const Schema::_query_exception& e) {
                if (kNothingFound != e.what()) fail(std::string("query failed: ") + e.what());
            }
            break;
        }
    }
    return 0;
}
