#include "sqlite/store/Recovery.h"

#include "sqlite/store/SQLiteDAOHelper.h"

platform::AsideResult replaceDamagedFile(const std::string& path, std::string& aside,
                                         const AsideReport& report) {
    const platform::AsideResult moved = platform::moveAside(path, aside);
    if (report) report(moved, aside);
    if (moved != platform::AsideResult::Kept) SQLiteDAOHelper::createDB(path).reset();
    return moved;
}
