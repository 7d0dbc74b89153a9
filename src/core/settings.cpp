#include "core/settings.h"

#include <stdexcept>

namespace {

const PyValue& slot(const PyList& r, size_t i) {
    return r.at(i);
}

[[noreturn]] void bad_slot(size_t i, const char* what) {
    throw std::runtime_error("Settings slot " + std::to_string(i) + " " + what);
}

std::string text_slot(const PyList& r, size_t i) {
    if (!slot(r, i).is_str()) bad_slot(i, "is not a text");
    return slot(r, i).as_str();
}

int int_of(const PyValue& v, size_t i) {
    if (!v.is_int() && !v.is_bool()) bad_slot(i, "holds a value that is not an integer");
    const auto x = v.as_int();
    if (x < INT32_MIN || x > INT32_MAX) bad_slot(i, "holds an integer out of range");
    return static_cast<int>(x);
}

const PyList& list_slot(const PyList& r, size_t i, size_t min_len) {
    if (!slot(r, i).is_list()) bad_slot(i, "is not a list");
    const PyList& l = slot(r, i).as_list();
    if (l.size() < min_len) bad_slot(i, ("has fewer than " + std::to_string(min_len) + " entries").c_str());
    return l;
}

template <size_t N>
void ints_of(const PyList& r, size_t i, std::array<int, N>& out) {
    const PyList& l = list_slot(r, i, N);
    for (size_t k = 0; k < N; ++k) out[k] = int_of(l[k], i);
}

}  // namespace

Settings Settings::from_record(const PyList& r) {
    if (r.size() != kSettingsSlots)
        throw std::runtime_error("Settings record has " + std::to_string(r.size()) + " entries instead of 18");
    Settings s;
    s.api_secret = text_slot(r, kSlotApiSecret);
    s.chained = int_of(slot(r, kSlotChained), kSlotChained);
    s.time_frame = int_of(slot(r, kSlotTimeFrame), kSlotTimeFrame);
    s.method = int_of(slot(r, kSlotMethod), kSlotMethod);
    s.cred = slot(r, kSlotCred);
    const PyList& syms = list_slot(r, kSlotSymList, 11);
    for (size_t k = 0; k < 6; ++k) {
        if (syms[k].is_str() || syms[k].is_list()) bad_slot(kSlotSymList, "holds a check mark that is not a boolean");
        s.sym_checks[k] = syms[k].as_bool();
    }
    for (size_t k = 0; k < 5; ++k) {
        if (!syms[6 + k].is_str()) bad_slot(kSlotSymList, "holds a pair field that is not a text");
        s.sym_texts[k] = syms[6 + k].as_str();
    }
    ints_of(r, kSlotIndicator, s.indicator);
    ints_of(r, kSlotAdvance, s.advance);
    ints_of(r, kSlotIndicatorOptions, s.indicator_options);
    s.api_passphrase = text_slot(r, kSlotApiPassphrase);
    s.api_key = text_slot(r, kSlotApiKey);
    s.signal_chane = text_slot(r, kSlotSignalChane);
    s.signal_token = text_slot(r, kSlotSignalToken);
    s.service_code = text_slot(r, kSlotServiceCode);
    s.connect_id = text_slot(r, kSlotConnectId);
    s.final_pair_sym_list.clear();
    for (const PyValue& p : list_slot(r, kSlotPairList, 0)) {
        if (!p.is_str()) bad_slot(kSlotPairList, "holds a pair that is not a text");
        s.final_pair_sym_list.push_back(p.as_str());
    }
    s.reserved = slot(r, kSlotReserved);
    const PyList& pats = list_slot(r, kSlotPatternList, 10);
    for (size_t k = 0; k < 10; ++k) {
        if (!pats[k].is_bool() && !pats[k].is_int()) bad_slot(kSlotPatternList, "holds a value that is not a boolean");
        s.pattern_list[k] = pats[k].as_bool();
    }
    return s;
}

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
    for (size_t i : {kSlotApiSecret, kSlotApiPassphrase, kSlotApiKey, kSlotSignalToken, kSlotServiceCode})
        if (i < copy.size()) copy[i] = PyValue("***");
    return PyValue(copy).repr();
}
