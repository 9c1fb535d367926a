#pragma once

// What the two files of KeyValueSchema share: the property texts, the lock,
// and how a DAO error and a switch property are read.

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include <map>
#include <string>

#include "persistence/dao/DaoExceptions.h"

namespace kvschema {

// Property names and values. Kept as literals so that code running before the
// static initialisation of these files still compares against the right texts.
inline constexpr char kAutoFlush[] = "AUTO_FLUSH";
inline constexpr char kMultiValued[] = "MULTIVALUED";
inline constexpr char kScopeType[] = "SCOPE_TYPE";
inline constexpr char kStorageStrategy[] = "STORAGE_STRATEGY";
inline constexpr char kYes[] = "YES";
inline constexpr char kNo[] = "NO";
inline constexpr char kLocal[] = "LOCAL";
inline constexpr char kLocalRemote[] = "LOCAL_REMOTE";
inline constexpr char kDefaultDomain[] = "ORL_DOMAIN";

using Lock = boost::lock_guard<boost::mutex>;

inline std::string daoMessage(const _BaseDaoException& e) {
    const char* text = e.what();
    return text ? text : "";
}

// Whether property name is "YES".
inline bool isEnabled(const std::map<std::string, std::string>& properties, const char* name) {
    const auto found = properties.find(name);
    return found != properties.end() && found->second == kYes;
}

}  // namespace kvschema
