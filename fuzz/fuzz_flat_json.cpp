// The quick scanner of the flat candle answers, walked the way both candle readers walk
// it (an array of arrays or of objects of scalars); a number it reads has the value
// that the general JSON parser gives it.

#include <nlohmann/json.hpp>
#include "fuzz_check.h"
#include "market/flat_json.h"

namespace {

bool scan_member_list(FlatJsonScanner& sc, char close, bool keyed) {
    if (sc.accept(close)) return true;
    do {
        if (keyed) {
            std::string_view key;
            if (!sc.text(key) || !sc.accept(':')) return false;
        }
        FlatJsonScanner::Scalar v;
        if (!sc.scalar(v)) return false;
        double d;
        if (scalar_value(v, d) && !v.is_string) {
            // The general parser, where the quick one gives up, reads the same number.
            const auto j = nlohmann::json::parse(v.text);
            FUZZ_CHECK(j.is_number() && j.get<double>() == d);
        }
    } while (sc.accept(','));
    return sc.accept(close);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body = fuzz_bytes(data, size);
    FlatJsonScanner sc(body);
    if (!sc.accept('[')) return 0;
    if (sc.accept(']')) return 0;
    do {
        bool ok = false;
        if (sc.accept('['))
            ok = scan_member_list(sc, ']', false);
        else if (sc.accept('{'))
            ok = scan_member_list(sc, '}', true);
        if (!ok) return 0;
    } while (sc.accept(','));
    (void)(sc.accept(']') && sc.at_end());
    return 0;
}
