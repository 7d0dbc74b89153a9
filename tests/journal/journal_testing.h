#pragma once
// What the journal tests share: entries of every kind and Python's sqlite3 module as
// the independent reader of the file.

#include <nlohmann/json.hpp>
#include <string>

#include "journal/journal.h"
#include "support/test_support.h"

// A report of the scan: `kind` "rules" (single mode) or "strategy" (chained mode).
inline JournalEntry scan_entry(const std::string& pair, std::int64_t time_utc, const std::string& kind = "rules") {
    JournalEntry e;
    e.time_utc = time_utc;
    e.local_time = "07:05:09";
    e.pair = pair;
    e.time_frame = "5m";
    e.mode = kind == "rules" ? "single" : "chained";
    e.kind = kind;
    e.channel = "telegram";
    e.delivered = true;
    for (int r = 0; r < 16; ++r) e.rules[r] = r % 3 - 1;
    e.strategy_signal = kind == "rules" ? 0 : -1;
    e.close = 65000.125;
    return e;
}

inline JournalEntry pattern_entry(const std::string& pair, std::int64_t time_utc) {
    JournalEntry e;
    e.time_utc = time_utc;
    e.local_time = "23:59:59";
    e.pair = pair;
    e.time_frame = "1W";
    e.mode = "chained";
    e.kind = "pattern";
    e.channel = "file";
    e.pattern = "double_top";
    e.resemblance = 0.875;
    return e;  // no close: NULL
}

// The rows of `sql` over Signals.sqlite in the working directory, read by Python's
// sqlite3 module, as JSON (an array of arrays; NULL is null).
inline nlohmann::json python_rows(const std::string& sql, const std::string& file = kJournalFile) {
    const std::string out = run_python(
        "import json, sqlite3, sys\n"
        "c = sqlite3.connect('" +
            file +
            "')\n"
            "print(json.dumps([list(r) for r in c.execute(sys.stdin.read())]))\n"
            "c.commit()\n"
            "c.close()\n",
        sql);
    return nlohmann::json::parse(out);
}

inline std::string python_integrity(const std::string& file = kJournalFile) {
    return python_rows("PRAGMA integrity_check", file)[0][0].get<std::string>();
}
