#pragma once

#include <stdexcept>
#include <string>

#include "persistence/Export.h"

// Sealing of protected texts (the device identity in the configuration) with
// authenticated encryption under a 32-byte key read from the file named by
// PERSISTENCE_SEAL_KEY_FILE. The key is never built in and never logged.
//
// Threads: every operation may be called from any thread.
class PERSISTENCE_API SealService {
public:
    // Every failure: no key file, a bad key, a text that is not a sealed text,
    // or one that fails authentication.
    class PERSISTENCE_API SealError : public std::runtime_error {
    public:
        explicit SealError(const std::string& message);
    };

    SealService() = delete;

    // Unseals sealed into plain; throws SealError and leaves plain unchanged
    // on failure.
    static void decrypt(const std::string& sealed, std::string& plain);

    // Seals plain with the key file's key; the result is printable ASCII.
    static std::string seal(const std::string& plain);

    // Writes a new random key to path, readable and writable by its owner
    // only. Refuses (SealError) to overwrite an existing file.
    static void generateKeyFile(const std::string& path);
};
