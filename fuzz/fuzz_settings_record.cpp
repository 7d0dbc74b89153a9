// The settings record of Saved_Credential.p as start-up and the form read it: slot by
// slot, and whole. A record that converts writes back as a record that converts to
// the same settings.

#include "core/pickle.h"
#include "core/settings.h"
#include "fuzz_check.h"

namespace {

void check_written_back(const Settings& s) {
    const PyList record = s.to_record();
    FUZZ_CHECK(record.size() == kSettingsSlots);
    const SettingsReading reread = Settings::read_slots(record);
    for (bool usable : reread.usable) FUZZ_CHECK(usable);
    FUZZ_CHECK(reread.problems.empty());
    FUZZ_CHECK(reread.settings.to_record() == record);
    FUZZ_CHECK(pickle_loads(pickle_dumps(PyValue(record))) == PyValue(record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PyValue value;
    try {
        value = pickle_loads(fuzz_bytes(data, size));
    } catch (const PickleError&) {
        return 0;
    }
    if (!value.is_list()) return 0;
    const PyList& record = value.as_list();
    (void)masked_record_repr(record);
    try {
        const SettingsReading reading = Settings::read_slots(record);
        FUZZ_CHECK(record.size() == kSettingsSlots);
        size_t unusable = 0;
        for (bool usable : reading.usable) unusable += usable ? 0 : 1;
        FUZZ_CHECK(unusable == reading.problems.size());
        (void)reading.settings.broker();
        check_written_back(reading.settings);
    } catch (const std::runtime_error&) {
        FUZZ_CHECK(record.size() != kSettingsSlots);
    }
    try {
        const Settings whole = Settings::from_record(record);
        FUZZ_CHECK(whole.to_record() == Settings::read_slots(record).settings.to_record());
    } catch (const std::runtime_error&) {
    }
    return 0;
}
