#pragma once
// Reader and writer for the stored-value format of the state files: Python's
// pickle stream, restricted to lists, texts, integers and booleans.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

class PyValue;
using PyList = std::vector<PyValue>;

// One stored value: an integer, a boolean, a text (UTF-8) or a list of values.
class PyValue {
public:
    PyValue() : v_(std::int64_t{0}) {}
    template <typename I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    PyValue(I i) : v_(static_cast<std::int64_t>(i)) {}
    PyValue(bool b) : v_(b) {}
    PyValue(std::string s) : v_(std::move(s)) {}
    PyValue(const char* s) : v_(std::string(s)) {}
    PyValue(PyList l) : v_(std::make_shared<PyList>(std::move(l))) {}

    bool is_int() const { return std::holds_alternative<std::int64_t>(v_); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_str() const { return std::holds_alternative<std::string>(v_); }
    bool is_list() const { return std::holds_alternative<std::shared_ptr<PyList>>(v_); }

    std::int64_t as_int() const;  // integers and booleans (as Python treats True as 1)
    bool as_bool() const;         // booleans and integers (non-zero is true)
    const std::string& as_str() const;
    const PyList& as_list() const;
    PyList& as_list();

    // Python's == for these kinds: True == 1, lists compare element-wise.
    friend bool operator==(const PyValue& a, const PyValue& b);

    // Python's repr(), e.g. ['ETHUSDT', 1, True].
    std::string repr() const;

private:
    std::variant<std::int64_t, bool, std::string, std::shared_ptr<PyList>> v_;
};

struct PickleError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Decodes a protocol 2 to 5 stream. Any opcode beyond lists, texts, integers and
// booleans (globals, object construction, floats, None, tuples...) is rejected,
// as is every length that runs past the end of the data.
PyValue pickle_loads(std::string_view data);

// Encodes as a protocol-4 stream that Python's pickle.loads reads back as an equal value.
std::string pickle_dumps(const PyValue& value);
