#pragma once
// The 18-slot settings record kept in Saved_Credential.p, with typed access.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/pickle.h"

constexpr size_t kSettingsSlots = 18;

// Slot positions of the settings record.
enum SettingsSlot : size_t {
    kSlotApiSecret = 0,
    kSlotChained = 1,
    kSlotTimeFrame = 2,
    kSlotMethod = 3,
    kSlotCred = 4,
    kSlotSymList = 5,
    kSlotIndicator = 6,
    kSlotAdvance = 7,
    kSlotIndicatorOptions = 8,
    kSlotApiPassphrase = 9,
    kSlotApiKey = 10,
    kSlotSignalChane = 11,
    kSlotSignalToken = 12,
    kSlotServiceCode = 13,
    kSlotConnectId = 14,
    kSlotPairList = 15,
    kSlotReserved = 16,
    kSlotPatternList = 17,
};

// Indicator flags (slot 6), in the form's order.
enum IndicatorFlag : size_t {
    kFlagSma,
    kFlagBb,
    kFlagHa,
    kFlagVm,
    kFlagTd,
    kFlagMin,
    kFlagMax,
    kFlagDiv,
    kFlagConv,
    kFlagEma,
    kFlagStochRsi,
    kFlagStoch,
    kFlagMacd,
    kFlagMfi,
    kFlagAtr,
    kFlagSar,
};

// Indicator options (slot 8).
enum IndicatorOption : size_t {
    kOptSmaFast,
    kOptSmaSlow,
    kOptBbPeriod,
    kOptTdPeriod,
    kOptOsMin,
    kOptObMax,
    kOptWindow,
    kOptPercent,
    kOptRsiPeriod,
    kOptAtrPeriod,
    kOptMacdFast,
    kOptMacdSlow,
    kOptMacdSignal,
    kOptEma1,
    kOptEma2,
    kOptEma3,
    kOptAtrMoves,
    kOptMfiPeriod,
    kOptMfiMoves,
    kOptViolentMoves,
};

// The indicator flags (slot 6), one per IndicatorFlag, 1 for a rule switched on, and
// the indicator options (slot 8), one per IndicatorOption.
using RuleFlags = std::array<int, 16>;
using IndicatorOptions = std::array<int, 20>;

// Delivery channel (slot 3).
enum Method : int { kMethodRelay = 1, kMethodTelegram = 2, kMethodFile = 3 };

// Candle source chosen by the API key (slot 10): 1 = the exchange for a key longer than
// 40 characters, 2 = the data feed otherwise. Characters are counted as Python's len()
// counts the stored text: code points, not bytes.
int broker_for_key(const std::string& api_key);

struct SettingsReading;

// The record with typed fields. Slots 4 and 16 are carried through as stored.
struct Settings {
    std::string api_secret;
    int chained = 0;  // 1 = single-signal mode, 0 = chained (strategy) mode
    int time_frame = 5;
    int method = kMethodTelegram;
    PyValue cred = 2;
    std::array<bool, 6> sym_checks{true, true, true, true, false, false};
    std::array<std::string, 5> sym_texts{};
    RuleFlags indicator{0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    std::array<int, 3> advance{1, 1, 1};
    IndicatorOptions indicator_options{7, 14, 20, 14, 30, 70, 10, 10, 14, 14, 12, 26, 9, 4, 6, 9, 50, 14, 80, 10};
    std::string api_passphrase;
    std::string api_key;
    std::string signal_chane;
    std::string signal_token;
    std::string service_code;
    std::string connect_id;
    std::vector<std::string> final_pair_sym_list{"ETHUSDT", "BTCUSDT", "ETCUSDT", "BCHUSDT", "XRPUSDT"};
    PyValue reserved = 0;
    std::array<bool, 10> pattern_list{};

    // Converts a stored record. Throws std::runtime_error naming the slot when a
    // slot does not hold the kind of value the program needs.
    static Settings from_record(const PyList& record);
    // Converts a stored record slot by slot: see SettingsReading. Throws
    // std::runtime_error only for a record of other than 18 entries.
    static SettingsReading read_slots(const PyList& record);
    PyList to_record() const;

    // Candle source chosen by the key: 1 = exchange (key longer than 40 characters), 2 = data feed.
    int broker() const { return broker_for_key(api_key); }
};

// An 18-entry record read slot by slot, for the readers that make the most of a record
// whose slots do not all hold the kind of value they should (start-up, the form).
struct SettingsReading {
    Settings settings;                          // usable slots converted, the others at their reset values
    std::array<bool, kSettingsSlots> usable{};  // per slot: converted
    std::vector<std::string> problems;          // one line per unusable slot, naming it; no slot's value
};

// The reset record written when the settings file is missing or invalid.
PyList reset_record();

// repr() of the record with the credential slots (0, 9, 10, 12, 13) masked.
std::string masked_record_repr(const PyList& record);
