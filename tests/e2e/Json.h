#pragma once

// A small JSON reader for the host tool's --json output: enough to navigate objects and arrays
// and read strings, numbers and booleans. Malformed text throws std::runtime_error.

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace e2e
{
class Json
{
public:
    enum class Type
    {
        null,
        boolean,
        number,
        string,
        array,
        object
    };

    static Json parse (const std::string& text);

    Type type() const { return kind; }
    bool isNull() const { return kind == Type::null; }
    bool isString() const { return kind == Type::string; }
    bool isNumber() const { return kind == Type::number; }

    // Accessors throw std::runtime_error on a type mismatch or a missing key/index.
    bool boolean() const;
    double number() const;
    const std::string& string() const;
    size_t size() const; // elements of an array or members of an object
    const Json& operator[] (size_t index) const;
    const Json& operator[] (const std::string& key) const;
    bool has (const std::string& key) const;

private:
    struct Parser;

    Type kind = Type::null;
    bool boolValue = false;
    double numberValue = 0.0;
    std::string stringValue;
    std::vector<Json> elements;
    std::map<std::string, Json> members;
};
} // namespace e2e
