#pragma once
// A quick scanner for the candle answers, which are flat: an array of objects or of
// arrays whose members are numbers or plain texts. It gives up (answers false) on
// anything else, including escapes in texts; the caller then falls back to the
// general JSON parser, which also words the errors.

#include <string_view>

class FlatJsonScanner {
public:
    // A number or a text; texts are given without their quotes.
    struct Scalar {
        std::string_view text;
        bool is_string = false;
    };

    explicit FlatJsonScanner(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

    // Consumes `c` (after blanks) when it comes next.
    bool accept(char c);
    bool text(std::string_view& out);
    bool scalar(Scalar& out);
    // Only blanks remain.
    bool at_end();

private:
    void skip_blanks();
    const char* p_;
    const char* end_;
};

// The double of a scanned scalar: a JSON number, or a text read by the decimal rule.
bool scalar_value(const FlatJsonScanner::Scalar& s, double& out);
