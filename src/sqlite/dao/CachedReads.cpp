#include "sqlite/dao/CachedReads.h"

bool CachedReads::start(sqlite3* connection, std::size_t entries) {
    stop();
    if (entries == 0 || !version_.arm(connection, true)) return false;
    cache_ = std::make_unique<ReadCache>(entries);
    return true;
}

void CachedReads::stop() noexcept {
    cache_.reset();
    version_.disarm();
}

const std::vector<DaoRecord>* CachedReads::find(const std::string& key) {
    // Another connection's commit may have changed any key: start afresh.
    if (version_.changedSinceLastLook()) cache_->clear();
    return cache_->find(key);
}

void CachedReads::put(const std::string& key, const std::vector<DaoRecord>& records) {
    cache_->put(key, records);
}

void CachedReads::forget(const std::vector<DAOCommand>& commands) {
    for (const DAOCommand& command : commands) {
        if (command.type == DAOCommand::SET || command.type == DAOCommand::REMOVE) {
            cache_->erase(command.key);
        } else {
            cache_->clear();
            return;
        }
    }
}
