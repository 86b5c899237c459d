// Names of parameterised test cases, so that listings and reports say what
// a case is rather than dump the bytes of its record.
#pragma once

#include <cctype>
#include <string>

// The label with every run of characters other than letters and digits
// made one '_' (none at the ends); "case" for a label without any.
inline std::string case_name(const std::string& label)
{
    std::string name;
    bool gap = false;
    for (unsigned char ch : label) {
        if (std::isalnum(ch)) {
            if (gap && !name.empty()) name += '_';
            name += static_cast<char>(ch);
            gap = false;
        } else {
            gap = true;
        }
    }
    return name.empty() ? "case" : name;
}
