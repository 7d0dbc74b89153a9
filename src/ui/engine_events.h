#pragma once
// What the engine hands the window through the GUI bridge, as signals on the GUI
// thread: QtBridge emits them, and each widget that shows one of the values connects to
// it, whichever window it sits in.

#include <QObject>
#include <memory>

#include "core/gui_bridge.h"

class EngineEvents : public QObject {
    Q_OBJECT

signals:
    void scan_progress(const ScanProgress& progress);
    void scoreboard(std::shared_ptr<const ScoreboardSnapshot> snapshot);
    void all_pairs(std::shared_ptr<const AllPairsScores> scores);
    void journal(std::shared_ptr<const JournalView> view);
};

// The one hub, living on the GUI thread.
EngineEvents& engine_events();
