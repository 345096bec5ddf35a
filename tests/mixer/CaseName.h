// The name GoogleTest gives a case of a table: the case's own `name` with every character other
// than a letter or digit made '_'.
#pragma once

#include <cctype>
#include <string>

struct CaseName {
    template <class Info>
    std::string operator()(const Info& info) const
    {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    }
};
