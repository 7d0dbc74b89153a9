/*
 * Converts between pickle bytes and PyValue trees of integers, booleans, texts and lists. Reader
 * executes the opcodes on a stack with marks and a memo, where lists are shared objects as in
 * Python, and then copies the result into a tree without sharing, in which a list inside itself
 * becomes a cycle marker. Writer walks such a tree and emits protocol 4, turning each marker back
 * into a memo reference. Both keep running state that is not reset, so one object serves one call.
 * Malformed or oversized input throws PickleError.
 */
#include "core/pickle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

// Gives the length as Python's len() counts it, provided the text is valid UTF-8, which is not
// checked. The bytes C3 A9 (one accented letter) count as 1: C3 is a lead byte, A9 a continuation.
std::size_t py_len(std::string_view text) {
    // Every code point has exactly one byte that is not a continuation byte (10xxxxxx).
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Levels are counted from the marker's own place: 1 is the list that directly holds it, 2 the list
// around that one.
PyValue PyValue::cycle(std::size_t levels) {
    if (levels == 0) throw std::invalid_argument("a cycle leads at least one level up");
    PyValue v;
    v.v_ = Cycle{levels};
    return v;
}

std::size_t PyValue::cycle_levels() const {
    if (auto p = std::get_if<Cycle>(&v_)) return p->levels;
    throw std::runtime_error("value is not a cycle: " + repr());
}

std::int64_t PyValue::as_int() const {
    if (auto p = std::get_if<std::int64_t>(&v_)) return *p;
    // In Python a bool is an integer too, so True reads as 1.
    if (auto p = std::get_if<bool>(&v_)) return *p ? 1 : 0;
    throw std::runtime_error("value is not an integer: " + repr());
}

bool PyValue::as_bool() const {
    if (auto p = std::get_if<bool>(&v_)) return *p;
    if (auto p = std::get_if<std::int64_t>(&v_)) return *p != 0;
    throw std::runtime_error("value is not a boolean: " + repr());
}

const std::string& PyValue::as_str() const {
    if (auto p = std::get_if<std::string>(&v_)) return *p;
    throw std::runtime_error("value is not a text: " + repr());
}

const PyList& PyValue::as_list() const {
    if (auto p = std::get_if<std::shared_ptr<PyList>>(&v_)) return **p;
    throw std::runtime_error("value is not a list: " + repr());
}

PyList& PyValue::as_list() {
    if (auto p = std::get_if<std::shared_ptr<PyList>>(&v_)) {
        // Copy on write: values decoded from a memo may share one list.
        if (p->use_count() > 1) *p = std::make_shared<PyList>(**p);
        return **p;
    }
    throw std::runtime_error("value is not a list: " + repr());
}

// Numbers are settled first and across kinds, so True equals 1 as in Python. Values of different
// kinds compare unequal before as_list() could throw on them. Cycle markers compare by their level
// count and are not followed, so the recursion ends.
bool operator==(const PyValue& a, const PyValue& b) {
    const bool a_num = a.is_int() || a.is_bool();
    const bool b_num = b.is_int() || b.is_bool();
    if (a_num || b_num) return a_num && b_num && a.as_int() == b.as_int();
    if (a.is_str() || b.is_str()) return a.is_str() && b.is_str() && a.as_str() == b.as_str();
    if (a.is_cycle() || b.is_cycle()) return a.is_cycle() && b.is_cycle() && a.cycle_levels() == b.cycle_levels();
    const PyList& la = a.as_list();
    const PyList& lb = b.as_list();
    if (la.size() != lb.size()) return false;
    for (size_t i = 0; i < la.size(); ++i)
        if (!(la[i] == lb[i])) return false;
    return true;
}

namespace {

std::string repr_str(const std::string& s) {
    // Python prefers single quotes unless the text holds one and no double quote.
    const bool has_single = s.find('\'') != std::string::npos;
    const bool has_double = s.find('"') != std::string::npos;
    // A text with both kinds of quote is put in single quotes, and its own single quotes are
    // escaped below.
    const char q = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, q);
    // As unsigned char, the UTF-8 bytes from 0x80 up are not mistaken for control characters below
    // 0x20 and pass through unchanged.
    for (unsigned char c : s) {
        if (c == static_cast<unsigned char>(q) || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += q;
    return out;
}

}  // namespace

std::string PyValue::repr() const {
    if (auto p = std::get_if<std::int64_t>(&v_)) return std::to_string(*p);
    if (auto p = std::get_if<bool>(&v_)) return *p ? "True" : "False";
    if (auto p = std::get_if<std::string>(&v_)) return repr_str(*p);
    if (is_cycle()) return "[...]";  // as Python shows a list already being shown
    const PyList& l = as_list();
    std::string out = "[";
    for (size_t i = 0; i < l.size(); ++i) {
        if (i) out += ", ";
        out += l[i].repr();
    }
    return out + "]";
}

// ---------------------------------------------------------------- decoding

namespace {

class Reader {
public:
    explicit Reader(std::string_view d) : d_(d) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The lists decoded here may form cycles and chains of any length. Emptying each
    // one before the stack and the memo let go of them frees them all, one by one:
    // no cycle is left behind and no destructor descends a long chain.
    ~Reader() {
        // list_of() reaches the shared list itself; the non-const as_list() would clear a private
        // copy and leave the links in place.
        for (PyValue& l : lists_) list_of(l).clear();
    }

    // Runs until the STOP opcode or an exception. A stream without STOP ends in byte(), which
    // throws at the end of the data.
    PyValue run() {
        if (d_.size() < 2 || static_cast<unsigned char>(d_[0]) != 0x80) throw PickleError("not a pickle stream");
        const unsigned proto = static_cast<unsigned char>(d_[1]);
        if (proto < 2 || proto > 5) throw PickleError("unsupported pickle protocol " + std::to_string(proto));
        pos_ = 2;
        while (true) {
            const unsigned char op = byte();
            switch (op) {
                case 0x95:  // FRAME: frames only group bytes; the length must still fit
                    if (u64(8) > remaining()) throw PickleError("pickle frame runs past the data");
                    break;
                case ']':
                    // The entry in lists_ and the one on the stack refer to the same list, so
                    // later appends show in both.
                    lists_.emplace_back(PyList{});
                    push(lists_.back());
                    break;
                case 0x94:
                    // MEMOIZE carries no index: the entry gets the number of entries so far, which
                    // is how Writer counts them too.
                    memo_put(memo_.size());
                    break;  // MEMOIZE
                case 'q':
                    memo_put(byte());
                    break;  // BINPUT
                case 'r':
                    memo_put(u64(4));
                    break;  // LONG_BINPUT
                case 'h':
                    memo_get(byte());
                    break;  // BINGET
                case 'j':
                    memo_get(u64(4));
                    break;  // LONG_BINGET
                case '(':
                    // MARK does not pass through push(), so its own count needs this limit.
                    if (marks_.size() > kMaxStack) throw PickleError("pickle stream too deep");
                    marks_.push_back(stack_.size());
                    break;
                case 'a': {  // APPEND
                    // The item lies above its list, so it has to come off before the list is on
                    // top. It may be that same list, taken from the memo, and this is how a cycle
                    // arises.
                    PyValue item = pop();
                    list_on_top().push_back(std::move(item));
                    break;
                }
                case 'e': {  // APPENDS
                    if (marks_.empty()) throw PickleError("APPENDS without MARK");
                    // The mark is the stack size when MARK was read, so the list sits just below
                    // it and its items start at it. With one list and two items the mark is 1: the
                    // list is at 0, the items at 1 and 2, and the stack shrinks back to 1.
                    const size_t mark = marks_.back();
                    marks_.pop_back();
                    if (mark == 0 || mark > stack_.size()) throw PickleError("APPENDS without a list");
                    PyList& target = list_at(mark - 1);
                    for (size_t i = mark; i < stack_.size(); ++i) target.push_back(std::move(stack_[i]));
                    stack_.resize(mark);
                    break;
                }
                case 0x8c:
                    push_str(byte());
                    break;  // SHORT_BINUNICODE
                case 'X':
                    push_str(u64(4));
                    break;  // BINUNICODE
                case 0x8d:
                    push_str(u64(8));
                    break;  // BINUNICODE8
                case 'K':
                    push(PyValue(static_cast<std::int64_t>(byte())));
                    break;
                case 'M':
                    push(PyValue(static_cast<std::int64_t>(u64(2))));
                    break;
                case 'J':
                    // The four bytes are signed, unlike those of the two opcodes above: FF FF FF
                    // FF must pass through int32 to become -1.
                    push(PyValue(static_cast<std::int64_t>(static_cast<std::int32_t>(u64(4)))));
                    break;
                case 0x8a:
                    push_long(byte());
                    break;    // LONG1
                case 0x8b: {  // LONG4
                    const auto n = static_cast<std::int32_t>(u64(4));
                    // Has to be refused before the cast to unsigned, which would turn it into a
                    // huge length.
                    if (n < 0) throw PickleError("negative LONG4 length");
                    push_long(static_cast<std::uint64_t>(n));
                    break;
                }
                case 0x88:
                    push(PyValue(true));
                    break;
                case 0x89:
                    push(PyValue(false));
                    break;
                case '.': {
                    if (stack_.size() != 1 || !marks_.empty()) throw PickleError("malformed pickle stream");
                    // The copy is made while the decoded lists are still filled; the destructor
                    // empties them afterwards without touching the result.
                    return materialize(stack_.back());
                }
                // Floats, tuples, dicts and None end here, and so do the opcodes that import a
                // name or call an object.
                default: {
                    char buf[64];
                    std::snprintf(buf, sizeof buf, "opcode 0x%02x is not allowed in a stored file", op);
                    throw PickleError(buf);
                }
            }
        }
    }

private:
    // Cannot wrap, because pos_ moves only after a check that the bytes are there.
    size_t remaining() const { return d_.size() - pos_; }

    unsigned char byte() {
        if (pos_ >= d_.size()) throw PickleError("pickle data was truncated");
        return static_cast<unsigned char>(d_[pos_++]);
    }

    // Reads n bytes, at most 8, lowest first: 10 27 gives 0x2710, which is 10000.
    std::uint64_t u64(int n) {
        if (remaining() < static_cast<size_t>(n)) throw PickleError("pickle data was truncated");
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<std::uint64_t>(static_cast<unsigned char>(d_[pos_ + i])) << (8 * i);
        pos_ += n;
        return v;
    }

    void push(const PyValue& v) {
        if (stack_.size() > kMaxStack) throw PickleError("pickle stream too deep");
        add_weight(parse_weight_, v);
        stack_.push_back(v);
    }

    // Every value decoded, and every copy of a text, counts against the weight limit:
    // memo references cost two bytes of the stream but copy a whole text each.
    static void add_weight(std::size_t& weight, const PyValue& v) {
        // A text of 10 bytes weighs 11, a number or a list 1; the items of a list are counted as
        // they are pushed themselves.
        weight += 1 + (v.is_str() ? v.as_str().size() : 0);
        if (weight > kMaxPickleWeight) throw PickleError("stored value too large");
    }

    // The decoded graph as a tree of fresh lists. A list met again while it is still
    // being copied (it contains itself) becomes a cycle; one met again elsewhere is
    // copied again, as printing and writing would walk it.
    PyValue materialize(const PyValue& root) {
        std::unordered_map<const PyList*, std::size_t> open;  // lists being copied, by depth
        // Counted anew, because unfolding shared lists can multiply them: twenty levels of a list
        // that holds the next one twice take few bytes in the stream but become over a million
        // lists.
        std::size_t weight = 0;
        return copy_of(root, 0, open, weight);
    }

    // depth is the number of lists open around v.
    static PyValue copy_of(const PyValue& v, std::size_t depth, std::unordered_map<const PyList*, std::size_t>& open,
                           std::size_t& weight) {
        if (!v.is_list()) {
            add_weight(weight, v);
            return v;
        }
        const PyList& l = v.as_list();
        if (const auto it = open.find(&l); it != open.end()) {
            add_weight(weight, PyValue());
            // If the outer list is open at depth 0 and an inner one at 1, an item of the inner
            // list has depth 2; meeting the outer list there gives 2 - 0 = 2 levels up.
            return PyValue::cycle(depth - it->second);
        }
        // Bounds this recursion, and with it those of repr(), operator== and Writer over the
        // finished tree.
        if (depth + 1 > kMaxPickleNesting) throw PickleError("stored value nested too deeply");
        add_weight(weight, v);
        open.emplace(&l, depth);
        PyList out;
        // Reserves no more than the weight left, since a list with more items than that will be
        // refused anyway. The check in add_weight() keeps the subtraction from wrapping.
        out.reserve(std::min(l.size(), kMaxPickleWeight - weight));
        for (const PyValue& item : l) out.push_back(copy_of(item, depth + 1, open, weight));
        // From here on the same list met again is a sibling, not an ancestor, and has to be copied
        // rather than marked as a cycle.
        open.erase(&l);
        return PyValue(std::move(out));
    }

    // Lists decoded here may be shared through the memo; appending to the shared
    // object is exactly Python's semantics, so bypass copy-on-write.
    static PyList& list_of(PyValue& v) { return const_cast<PyList&>(static_cast<const PyValue&>(v).as_list()); }

    PyValue pop() {
        // Values below the innermost mark belong to whatever was begun before it, so an opcode
        // inside the mark may not take them.
        if (stack_.empty() || (!marks_.empty() && marks_.back() == stack_.size()))
            throw PickleError("pickle stack underflow");
        PyValue v = std::move(stack_.back());
        stack_.pop_back();
        return v;
    }

    // The index is not checked here; callers pass only positions inside the stack.
    PyList& list_at(size_t i) {
        PyValue& v = stack_[i];
        if (!v.is_list()) throw PickleError("append to a value that is not a list");
        return list_of(v);
    }

    PyList& list_on_top() {
        if (stack_.empty()) throw PickleError("APPEND without a list");
        return list_at(stack_.size() - 1);
    }

    void push_str(std::uint64_t n) {
        // Comparing before the copy means that a huge length in the stream is refused without
        // allocating for it.
        if (n > remaining()) throw PickleError("pickle text runs past the data");
        push(PyValue(std::string(d_.substr(pos_, n))));
        pos_ += n;
    }

    void push_long(std::uint64_t n) {
        if (n > remaining()) throw PickleError("pickle integer runs past the data");
        if (n > 8) throw PickleError("integer too large for a stored file");
        std::uint64_t v = 0;
        for (std::uint64_t i = 0; i < n; ++i)
            v |= static_cast<std::uint64_t>(static_cast<unsigned char>(d_[pos_ + i])) << (8 * i);
        // Extends the sign of a short number: the single byte FF is 255 so far and becomes -1 once
        // the upper bits are set. Eight bytes fill the value already, and shifting by 64 would be
        // undefined. Zero bytes mean the number 0.
        if (n > 0 && n < 8 && (static_cast<unsigned char>(d_[pos_ + n - 1]) & 0x80)) v |= ~std::uint64_t{0} << (8 * n);
        pos_ += n;
        push(PyValue(static_cast<std::int64_t>(v)));
    }

    // The value stays on the stack as well. For a list the memo refers to the same object, so a
    // list stored while empty shows its later items, or itself, when fetched.
    void memo_put(std::uint64_t index) {
        if (stack_.empty()) throw PickleError("memo store on an empty stack");
        if (index > kMaxMemo) throw PickleError("memo index out of range");
        add_weight(parse_weight_, stack_.back());
        memo_[index] = stack_.back();
    }

    void memo_get(std::uint64_t index) {
        auto it = memo_.find(index);
        if (it == memo_.end()) throw PickleError("Memo value not found at index " + std::to_string(index));
        push(it->second);
    }

    static constexpr size_t kMaxStack = 1u << 20;
    static constexpr std::uint64_t kMaxMemo = 1u << 24;

    std::string_view d_;
    size_t pos_ = 0;
    std::vector<PyValue> stack_;
    std::vector<size_t> marks_;
    // A map, because the stream may name its indexes in any order and with gaps; a high index then
    // costs one entry only.
    std::map<std::uint64_t, PyValue> memo_;
    std::vector<PyValue> lists_;  // every list decoded, to be emptied at the end
    // Only grows: popping a value gives nothing back, so it bounds the work of the whole parse.
    std::size_t parse_weight_ = 0;
};

// ---------------------------------------------------------------- encoding

class Writer {
public:
    std::string run(const PyValue& v) {
        save(v);
        body_ += '.';
        std::string out = "\x80\x04";
        // One frame around everything, written only when it holds 4 bytes or more.
        if (body_.size() >= 4) {
            // The length covers the body alone, without the header or these nine bytes. The number
            // 5 gives a body of 3 bytes (K, 05, STOP) and gets no frame; an empty text gives 4 and
            // gets one.
            out += '\x95';
            std::uint64_t n = body_.size();
            for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
        }
        return out + body_;
    }

private:
    void le(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) body_ += static_cast<char>((v >> (8 * i)) & 0xff);
    }

    // Has to follow directly after the opcodes of the value it stores. memo_size_ mirrors the
    // reader's numbering, so a missed or extra count would make later references point to the
    // wrong entry.
    void memoize() {
        body_ += '\x94';
        ++memo_size_;
    }

    // Picks the shortest form that fits. The one- and two-byte forms are unsigned, so -1 already
    // takes the four-byte one.
    void save_int(std::int64_t i) {
        if (i >= 0 && i <= 0xff) {
            body_ += 'K';
            le(static_cast<std::uint64_t>(i), 1);
        } else if (i >= 0 && i <= 0xffff) {
            body_ += 'M';
            le(static_cast<std::uint64_t>(i), 2);
        } else if (i >= INT32_MIN && i <= INT32_MAX) {
            body_ += 'J';
            le(static_cast<std::uint64_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(i))), 4);
        } else {
            // LONG1 with the minimal two's complement length.
            std::string bytes;
            std::uint64_t u = static_cast<std::uint64_t>(i);
            for (int k = 0; k < 8; ++k) bytes += static_cast<char>((u >> (8 * k)) & 0xff);
            // Drops a top byte that only repeats the sign of the byte below. 2147483648 is 00 00
            // 00 80 followed by four zero bytes; three go, but the fifth byte stays, or the 80
            // would make the number negative.
            while (bytes.size() > 1) {
                const auto last = static_cast<unsigned char>(bytes.back());
                const auto prev = static_cast<unsigned char>(bytes[bytes.size() - 2]);
                if ((last == 0x00 && !(prev & 0x80)) || (last == 0xff && (prev & 0x80)))
                    bytes.pop_back();
                else
                    break;
            }
            body_ += '\x8a';
            le(bytes.size(), 1);
            body_ += bytes;
        }
    }

    void save_str(const std::string& s) {
        // CPython shares one empty-string object, so every later '' is a memo reference.
        if (s.empty() && empty_str_memo_ >= 0) {
            get(static_cast<std::uint64_t>(empty_str_memo_));
            return;
        }
        if (s.size() <= 0xff) {
            body_ += '\x8c';
            le(s.size(), 1);
        } else if (s.size() <= 0xffffffffULL) {
            body_ += 'X';
            le(s.size(), 4);
        } else {
            body_ += '\x8d';
            le(s.size(), 8);
        }
        body_ += s;
        // Taken before memoize() raises the count, as this is the number the text is about to get.
        // Other texts are written in full each time they occur.
        if (s.empty()) empty_str_memo_ = static_cast<std::int64_t>(memo_size_);
        memoize();
    }

    void get(std::uint64_t idx) {
        if (idx < 256) {
            body_ += 'h';
            le(idx, 1);
        } else {
            body_ += 'j';
            le(idx, 4);
        }
    }

    void save(const PyValue& v) {
        if (v.is_cycle()) {
            // The enclosing list is being written: refer to it by its memo entry.
            const std::size_t levels = v.cycle_levels();
            // Without this check the subtraction below would wrap. Level 1 is the last entry of
            // open_lists_, and the deepest allowed level is its first.
            if (levels > open_lists_.size()) throw PickleError("a cycle leads above the value being written");
            get(open_lists_[open_lists_.size() - levels]);
            return;
        }
        if (v.is_bool()) {
            body_ += v.as_bool() ? '\x88' : '\x89';
        } else if (v.is_int()) {
            save_int(v.as_int());
        } else if (v.is_str()) {
            save_str(v.as_str());
        } else {
            const PyList& l = v.as_list();
            body_ += ']';
            // The list is numbered and stored while still empty, before its items, so that a
            // marker inside it has an entry to refer to.
            open_lists_.push_back(memo_size_);
            memoize();
            // A single item needs no mark. An empty list writes neither opcode, and 2500 items go
            // out in groups of 1000, 1000 and 500.
            if (l.size() == 1) {
                save(l[0]);
                body_ += 'a';
            } else {
                for (size_t start = 0; start < l.size(); start += 1000) {
                    body_ += '(';
                    for (size_t i = start; i < l.size() && i < start + 1000; ++i) save(l[i]);
                    body_ += 'e';
                }
            }
            // Keeps only true ancestors in the list, so that the levels of a later sibling's
            // markers count correctly.
            open_lists_.pop_back();
        }
    }

    std::string body_;
    std::uint64_t memo_size_ = 0;
    // -1 until the first empty text has been written.
    std::int64_t empty_str_memo_ = -1;
    std::vector<std::uint64_t> open_lists_;  // memo entries of the lists being written, outermost first
};

}  // namespace

// The bytes are viewed, not copied, and need to live only for this call, since the result holds
// its own texts and lists.
PyValue pickle_loads(std::string_view data) {
    return Reader(data).run();
}

// Throws for a value taken out of its enclosing list while it still holds a marker that leads up
// to that list.
std::string pickle_dumps(const PyValue& value) {
    return Writer().run(value);
}
