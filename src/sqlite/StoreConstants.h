#pragma once

// Texts that more than one unit of the SQLite store uses.
namespace storeconst {

// Source name of the DAO's log lines.
inline constexpr char kSource[] = "SQLiteDaoImpl";

// Properties that the store reads.
inline constexpr char kMultiValuedKey[] = "MULTIVALUED";
inline constexpr char kStorageStrategyKey[] = "STORAGE_STRATEGY";
inline constexpr char kYes[] = "YES";
inline constexpr char kLocal[] = "LOCAL";

}  // namespace storeconst
