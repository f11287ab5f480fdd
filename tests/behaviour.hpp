// What a user must see in a situation, read from the behaviour table
// (tests/behaviour.txt), and where the table says it, for failures to name.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace behaviour {

struct Expected {
    std::string out;
    std::string err;
    std::string ending; // as child::Result::ending() words it
    std::string file;
    int line = 0;
};

inline std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? ""
                                      : text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

// A field's bytes: - is none, and \n and \r are written as printf writes them.
inline std::string bytes(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; field != "-" && i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size() &&
            (field[i + 1] == 'n' || field[i + 1] == 'r')) {
            out += field[++i] == 'n' ? '\n' : '\r';
        } else {
            out += field[i];
        }
    }
    return out;
}

inline Expected expected(const std::string& situation)
{
    std::ifstream table(HELLO_BEHAVIOUR);
    std::string text;
    for (int number = 1; std::getline(table, text); ++number) {
        std::vector<std::string> fields;
        std::istringstream row(text);
        for (std::string field; std::getline(row, field, '|');) {
            fields.push_back(trimmed(field));
        }
        if (fields.size() == 4 && fields[0] == situation) {
            return {bytes(fields[1]), bytes(fields[2]), fields[3], HELLO_BEHAVIOUR, number};
        }
    }
    throw std::runtime_error(std::string(HELLO_BEHAVIOUR) + " has no situation " + situation);
}

// Names the table's row in every failure of the scope it is made in.
class Row {
public:
    explicit Row(const std::string& situation)
        : want(expected(situation)), trace_(want.file.c_str(), want.line, situation)
    {
    }
    const Expected want;

private:
    testing::ScopedTrace trace_;
};

} // namespace behaviour
