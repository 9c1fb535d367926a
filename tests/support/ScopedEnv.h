#pragma once

#include <cstdlib>
#if defined(_WIN32)
#include <filesystem>
#endif
#include <string>

// Sets or clears an environment variable for the life of the object and puts
// the old value back afterwards. Values are UTF-8 on every platform.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
#if defined(_WIN32)
        if (const wchar_t* old = _wgetenv(std::filesystem::u8path(name).wstring().c_str())) {
            hadOld_ = true;
            old_ = std::filesystem::path(old).u8string();
        }
#else
        if (const char* old = std::getenv(name)) {
            hadOld_ = true;
            old_ = old;
        }
#endif
        set(value);
    }
    ~ScopedEnv() { set(hadOld_ ? old_.c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // value null clears the variable.
    void set(const char* value) {
#if defined(_WIN32)
        // The wide environment, so that a UTF-8 value arrives as the same text.
        const std::wstring wideName = std::filesystem::u8path(name_).wstring();
        const std::wstring wideValue = value ? std::filesystem::u8path(value).wstring() : std::wstring();
        _wputenv_s(wideName.c_str(), wideValue.c_str());
#else
        if (value)
            ::setenv(name_, value, 1);
        else
            ::unsetenv(name_);
#endif
    }
    void set(const std::string& value) { set(value.c_str()); }

private:
    const char* name_;
    bool hadOld_ = false;
    std::string old_;
};
