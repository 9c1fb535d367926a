// Property maps and SCOPE_TYPE texts given to schema construction. Every
// input gives a schema with sound effective properties or the creation error
// that the property rules name; never anything else.
//
// Input: the first byte chooses local (bit 0 set) or local-remote and one of
// eight schema names of that kind (bits 1 to 3); the rest is one property per line,
// "key=value" (a line without "=" is a key with an empty value).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <typeinfo>

#include "FuzzSupport.h"
#include "persistence/persistence.h"

using fuzzsupport::fail;
using fuzzsupport::quoted;

namespace {

using Props = std::map<std::string, std::string>;

// Whether text is a whole decimal integer of 32 bits (an optional sign, then
// digits only) from 0 to 7.
bool validScopeType(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
        if (value > std::numeric_limits<std::int32_t>::max() + 1LL) return false;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) return false;
    return value >= 0 && value <= 7;
}

std::string describe(const Props& props) {
    std::string out;
    for (const auto& p : props) out += quoted(p.first) + "=" + quoted(p.second) + " ";
    return out;
}

template <typename Expected>
void expectError(const Schema::_schema_exception& e, const std::string& message, const Props& props) {
    if (typeid(e) != typeid(Expected) || message != e.what())
        fail(std::string("expected ") + typeid(Expected).name() + " \"" + message + "\", got " + typeid(e).name() +
             " \"" + e.what() + "\" for " + describe(props));
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::useFreshStore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool localOnly = (data[0] & 1) != 0;
    // Local and local-remote schemas have names of their own: a stored
    // schema's storage strategy wins over the caller's.
    const std::string name = (localOnly ? "local" : "remote") + std::to_string((data[0] >> 1) & 7);
    Props props;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('\n', start);
        if (end == std::string::npos) end = rest.size();
        const std::string line = rest.substr(start, end - start);
        const std::size_t eq = line.find('=');
        if (!line.empty()) props[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
        start = end + 1;
    }
    const Props given = props;
    const auto has = [&](const std::string& key, const std::string& value) {
        const auto it = given.find(key);
        return it != given.end() && it->second == value;
    };

    try {
        KeyValueSchema schema = localOnly ? PersistentManager::initLocal(name, "fuzz", "app", "user", props)
                                          : PersistentManager::init(name, "fuzz", "app", "user", false, props);
        if (!localOnly && has("AUTO_FLUSH", "NO")) fail("local-remote schema with AUTO_FLUSH NO was made");
        if (!localOnly && has("MULTIVALUED", "YES")) fail("local-remote schema with MULTIVALUED YES was made");
        const auto scope = given.find("SCOPE_TYPE");
        if (scope != given.end() && !validScopeType(scope->second))
            fail("SCOPE_TYPE " + quoted(scope->second) + " was accepted");
        const std::string strategy = localOnly ? "LOCAL" : "LOCAL_REMOTE";
        if (props["STORAGE_STRATEGY"] != strategy) fail("STORAGE_STRATEGY is " + quoted(props["STORAGE_STRATEGY"]));
        for (const char* key : {"AUTO_FLUSH", "MULTIVALUED"}) {
            if (props[key] != "YES" && props[key] != "NO") fail(std::string(key) + " is " + quoted(props[key]));
        }
        // AUTO_FLUSH is never stored, so a valid value of the caller's stays.
        if ((has("AUTO_FLUSH", "YES") || has("AUTO_FLUSH", "NO")) && props["AUTO_FLUSH"] != given.at("AUTO_FLUSH"))
            fail("AUTO_FLUSH " + given.at("AUTO_FLUSH") + " became " + props["AUTO_FLUSH"]);
        if (props != schema.getProperties()) fail("the caller's map and getProperties() differ");
        schema.getAll();
    } catch (const Schema::_property_not_supported_exception& e) {
        if (localOnly) fail(std::string("local schema refused: ") + e.what());
        if (has("AUTO_FLUSH", "NO"))
            expectError<Schema::_property_not_supported_exception>(
                e, "Auto-flush off is not supported on local-remote schemas", given);
        else if (has("MULTIVALUED", "YES"))
            expectError<Schema::_property_not_supported_exception>(
                e, "Multi-valued is not supported on local-remote schemas", given);
        else
            fail(std::string("unexpected refusal: ") + e.what() + " for " + describe(given));
    } catch (const Schema::_creation_exception& e) {
        const auto scope = given.find("SCOPE_TYPE");
        if (!localOnly && (has("AUTO_FLUSH", "NO") || has("MULTIVALUED", "YES")))
            fail(std::string("local-remote restriction not reported first: ") + e.what());
        if (scope != given.end() && !validScopeType(scope->second)) {
            expectError<Schema::_creation_exception>(e, "Invalid value for property SCOPE_TYPE", given);
        } else if (!startsWith(e.what(), "KeyValueSchema initLocalSchema() error due to: ") &&
                   !startsWith(e.what(), "KeyValueSchema initRemoteSchema() error due to: ")) {
            // A stored schema of another scope type is the one refusal expected here.
            fail(std::string("unexpected creation error: ") + e.what() + " for " + describe(given));
        }
    }
    return 0;
}
