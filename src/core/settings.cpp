/*
 * Converts the settings record between its stored form, a list of 18 loosely typed values, and
 * typed fields. Reading goes slot by slot: small converters throw BadSlot, and read_slots turns
 * each one into a problem line while that slot keeps its reset value. from_record is the strict
 * form on top of it and refuses a record with any problem. to_record writes the slots back in the
 * same order, and the reset record is simply a default Settings sent through it.
 */
#include "core/settings.h"

#include <stdexcept>

namespace {

// Slot names as the code calls them, for messages.
constexpr const char* kSlotNames[kSettingsSlots] = {
    "api_secret",
    "chained",
    "time_frame",
    "method",
    "cred",
    "sym_list",
    "indicator",
    "advance",
    "indicator_options",
    "api_passphrase",
    "api_key",
    "signal_chane",
    "signal_token",
    "service code",
    "connect_id",
    "final_pair_sym_list",
    "reserved",
    "pattern_list",
};

// Thrown by the conversion of one slot; `what` completes "Settings slot N (name) ...".
struct BadSlot {
    std::string what;
};

std::string text_of(const PyValue& v) {
    if (!v.is_str()) throw BadSlot{"is not a text"};
    return v.as_str();
}

// A boolean passes as an integer, as in Python, so True reads as 1. The range is tested before the
// narrowing cast: 2147483648 is refused, not wrapped to a negative number.
int int_of(const PyValue& v) {
    if (!v.is_int() && !v.is_bool()) throw BadSlot{"holds a value that is not an integer"};
    const auto x = v.as_int();
    if (x < INT32_MIN || x > INT32_MAX) throw BadSlot{"holds an integer out of range"};
    return static_cast<int>(x);
}

// `what` is the caller's wording of the problem, since the flags sit inside lists of different
// meaning.
bool flag_of(const PyValue& v, const char* what) {
    if (!v.is_bool() && !v.is_int()) throw BadSlot{what};
    return v.as_bool();
}

// Only a minimum length is asked for: entries beyond it are accepted and ignored by the callers
// that read a fixed count. The result refers to the list held by `v`, so use it only while `v`
// lives.
const PyList& list_of(const PyValue& v, size_t min_len) {
    if (!v.is_list()) throw BadSlot{"is not a list"};
    const PyList& l = v.as_list();
    if (l.size() < min_len) throw BadSlot{"has fewer than " + std::to_string(min_len) + " entries"};
    return l;
}

// The array type sets the length required: RuleFlags needs at least 16 entries. The array is
// returned only when every entry converted, so a bad one leaves the caller's field untouched.
template <typename Ints>
Ints ints_of(const PyValue& v) {
    Ints out{};
    const PyList& l = list_of(v, out.size());
    for (size_t k = 0; k < out.size(); ++k) out[k] = int_of(l[k]);
    return out;
}

}  // namespace

// The limit itself belongs to the feed: 40 characters give 2, 41 give 1.
int broker_for_key(const std::string& api_key) {
    return py_len(api_key) > 40 ? 1 : 2;
}

SettingsReading Settings::read_slots(const PyList& r) {
    if (r.size() != kSettingsSlots)
        throw std::runtime_error("Settings record has " + std::to_string(r.size()) + " entries instead of 18");
    SettingsReading out;
    Settings& s = out.settings;
    // Each conversion assigns only once its slot converted whole.
    const auto take = [&](size_t i, const auto& convert) {
        // Only BadSlot is caught, so one bad slot does not stop the later ones; any other
        // exception leaves read_slots. The message names the slot but not its value, which may be
        // a credential.
        try {
            convert(r[i]);
            out.usable[i] = true;
        } catch (const BadSlot& bad) {
            out.problems.push_back("Settings slot " + std::to_string(i) + " (" + kSlotNames[i] + ") " + bad.what);
        }
    };
    take(kSlotApiSecret, [&](const PyValue& v) { s.api_secret = text_of(v); });
    take(kSlotChained, [&](const PyValue& v) { s.chained = int_of(v); });
    take(kSlotTimeFrame, [&](const PyValue& v) { s.time_frame = int_of(v); });
    take(kSlotMethod, [&](const PyValue& v) { s.method = int_of(v); });
    take(kSlotCred, [&](const PyValue& v) { s.cred = v; });
    take(kSlotSymList, [&](const PyValue& v) {
        const PyList& syms = list_of(v, 11);
        // Entries 0 to 5 are check marks and 6 to 10 texts. Both go into locals first: a bad text
        // at entry 8 must not leave new check marks beside the old texts.
        std::array<bool, 6> checks{};
        std::array<std::string, 5> texts{};
        for (size_t k = 0; k < 6; ++k) checks[k] = flag_of(syms[k], "holds a check mark that is not a boolean");
        for (size_t k = 0; k < 5; ++k) {
            if (!syms[6 + k].is_str()) throw BadSlot{"holds a pair field that is not a text"};
            texts[k] = syms[6 + k].as_str();
        }
        s.sym_checks = checks;
        s.sym_texts = texts;
    });
    take(kSlotIndicator, [&](const PyValue& v) { s.indicator = ints_of<RuleFlags>(v); });
    take(kSlotAdvance, [&](const PyValue& v) { s.advance = ints_of<std::array<int, 3>>(v); });
    take(kSlotIndicatorOptions, [&](const PyValue& v) { s.indicator_options = ints_of<IndicatorOptions>(v); });
    take(kSlotApiPassphrase, [&](const PyValue& v) { s.api_passphrase = text_of(v); });
    take(kSlotApiKey, [&](const PyValue& v) { s.api_key = text_of(v); });
    take(kSlotSignalChane, [&](const PyValue& v) { s.signal_chane = text_of(v); });
    take(kSlotSignalToken, [&](const PyValue& v) { s.signal_token = text_of(v); });
    take(kSlotServiceCode, [&](const PyValue& v) { s.service_code = text_of(v); });
    take(kSlotConnectId, [&](const PyValue& v) { s.connect_id = text_of(v); });
    take(kSlotPairList, [&](const PyValue& v) {
        std::vector<std::string> pairs;
        // An empty list is valid here and replaces the five default pairs with none.
        for (const PyValue& p : list_of(v, 0)) {
            if (!p.is_str()) throw BadSlot{"holds a pair that is not a text"};
            pairs.push_back(p.as_str());
        }
        s.final_pair_sym_list = std::move(pairs);
    });
    take(kSlotReserved, [&](const PyValue& v) { s.reserved = v; });
    take(kSlotPatternList, [&](const PyValue& v) {
        const PyList& pats = list_of(v, 10);
        std::array<bool, 10> flags{};
        for (size_t k = 0; k < 10; ++k) flags[k] = flag_of(pats[k], "holds a value that is not a boolean");
        s.pattern_list = flags;
    });
    return out;
}

Settings Settings::from_record(const PyList& r) {
    SettingsReading reading = read_slots(r);
    // Slots are read in ascending order, so the first problem is that of the lowest bad slot.
    if (!reading.problems.empty()) throw std::runtime_error(reading.problems.front());
    return std::move(reading.settings);
}

// The order of the values must match SettingsSlot, and slot 5 must list the six check marks before
// the five texts, or read_slots will misread what was written.
PyList Settings::to_record() const {
    PyList syms;
    for (bool b : sym_checks) syms.emplace_back(b);
    for (const auto& t : sym_texts) syms.emplace_back(t);
    auto ints = [](const auto& arr) {
        PyList l;
        for (int v : arr) l.emplace_back(v);
        return l;
    };
    PyList pairs;
    for (const auto& p : final_pair_sym_list) pairs.emplace_back(p);
    PyList pats;
    for (bool b : pattern_list) pats.emplace_back(b);
    return PyList{
        api_secret,       chained,       time_frame,
        method,           cred,          std::move(syms),
        ints(indicator),  ints(advance), ints(indicator_options),
        api_passphrase,   api_key,       signal_chane,
        signal_token,     service_code,  connect_id,
        std::move(pairs), reserved,      std::move(pats),
    };
}

PyList reset_record() {
    return Settings{}.to_record();
}

std::string masked_record_repr(const PyList& record) {
    PyList copy = record;
    // The size test lets a record of the wrong length be printed too, for instance one that
    // read_slots refuses.
    for (size_t i : {kSlotApiSecret, kSlotApiPassphrase, kSlotApiKey, kSlotSignalToken, kSlotServiceCode})
        if (i < copy.size()) copy[i] = PyValue("***");
    return PyValue(copy).repr();
}
