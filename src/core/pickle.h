#pragma once
// Reader and writer for the stored-value format of the state files: Python's
// pickle stream, restricted to lists, texts, integers and booleans.
//
// A list may contain itself, directly or further down (Python's `a = []; a.append(a)`).
// A value holds such a reference as a cycle: "the list that encloses this entry so
// many levels up". Values are therefore always finite trees: printing, comparing and
// writing a value walk it once and end, and a cycle is printed as Python prints it,
// "[...]", and written back as the reference Python wrote.

#include <cstddef>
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

// Nesting that the reader accepts: a list inside a list ... this many lists deep,
// cycles counted up to the list they lead back to. Stored records nest two deep.
inline constexpr std::size_t kMaxPickleNesting = 100;
// Size that the reader accepts for the value as printing and writing walk it: one
// per integer, boolean, list and cycle, one plus its length per text. A list that a
// stream shares through its memo counts at every place where it appears.
inline constexpr std::size_t kMaxPickleWeight = std::size_t{1} << 22;

// Python's len() of a stored text: the number of code points of its UTF-8 form.
std::size_t py_len(std::string_view text);

// One stored value: an integer, a boolean, a text (UTF-8), a list of values, or a
// cycle (a reference to a list that encloses it, see above).
class PyValue {
public:
    PyValue() : v_(std::int64_t{0}) {}
    template <typename I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    PyValue(I i) : v_(static_cast<std::int64_t>(i)) {}
    PyValue(bool b) : v_(b) {}
    PyValue(std::string s) : v_(std::move(s)) {}
    PyValue(const char* s) : v_(std::string(s)) {}
    PyValue(PyList l) : v_(std::make_shared<PyList>(std::move(l))) {}
    // The list `levels` levels up from the entry that holds this value: 1 is the list
    // that directly contains it (`a = []; a.append(a)` is a list holding cycle(1)).
    static PyValue cycle(std::size_t levels);

    bool is_int() const { return std::holds_alternative<std::int64_t>(v_); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_str() const { return std::holds_alternative<std::string>(v_); }
    bool is_list() const { return std::holds_alternative<std::shared_ptr<PyList>>(v_); }
    bool is_cycle() const { return std::holds_alternative<Cycle>(v_); }
    std::size_t cycle_levels() const;  // throws unless is_cycle()

    std::int64_t as_int() const;  // integers and booleans (as Python treats True as 1)
    bool as_bool() const;         // booleans and integers (non-zero is true)
    const std::string& as_str() const;
    const PyList& as_list() const;
    PyList& as_list();

    // Python's == for these kinds: True == 1, lists compare element-wise. A cycle
    // equals a cycle that leads the same number of levels up, nothing else.
    friend bool operator==(const PyValue& a, const PyValue& b);

    // Python's repr(), e.g. ['ETHUSDT', 1, True]; a cycle is shown as [...].
    std::string repr() const;

private:
    struct Cycle {
        std::size_t levels = 0;
    };
    std::variant<std::int64_t, bool, std::string, std::shared_ptr<PyList>, Cycle> v_;
};

struct PickleError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Decodes a protocol 2 to 5 stream. Any opcode beyond lists, texts, integers and
// booleans (globals, object construction, floats, None, tuples...) is rejected,
// as is every length that runs past the end of the data, a value nested deeper than
// kMaxPickleNesting and one heavier than kMaxPickleWeight. A list that contains
// itself comes back with a cycle in its place; a list shared without a cycle comes
// back as copies.
PyValue pickle_loads(std::string_view data);

// Encodes as a protocol-4 stream that Python's pickle.loads reads back as an equal
// value; a cycle is written as a reference to the enclosing list, as Python writes it.
// Throws PickleError for a cycle that leads above the value being written.
std::string pickle_dumps(const PyValue& value);
