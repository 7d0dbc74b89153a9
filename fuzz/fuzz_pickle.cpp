// The stored-value reader: whatever it accepts, it writes back as a stream that reads
// back as the same value, and writing that again gives the same bytes.

#include "core/pickle.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PyValue value;
    try {
        value = pickle_loads(fuzz_bytes(data, size));
    } catch (const PickleError&) {
        return 0;
    }
    const std::string written = pickle_dumps(value);
    const PyValue again = pickle_loads(written);
    FUZZ_CHECK(again == value);
    FUZZ_CHECK(again.repr() == value.repr());
    FUZZ_CHECK(pickle_dumps(again) == written);
    return 0;
}
