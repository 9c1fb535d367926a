#pragma once

#include <string>

#include "persistence/Export.h"

// A value type that holds one text. Nothing in the library reads it.
class PERSISTENCE_API UnencodedString {
public:
    UnencodedString();
    explicit UnencodedString(const std::string& text);
    UnencodedString(const UnencodedString& other);
    UnencodedString& operator=(const UnencodedString& other);
    ~UnencodedString();

    const std::string& text() const { return text_; }

private:
    std::string text_;
};
