#pragma once
// The table of a scoreboard: the strategy and all candles (the line a rule must beat)
// on top, then the sixteen rules in the order the header asks for; each share with its
// 95 % interval, green or red when the interval lies wholly above or below the share of
// all candles. The Scoreboard tab and the History dialog show their boards in it.

#include <QTableWidget>
#include <optional>

#include "signals/scoreboard.h"

class ScoreTable : public QTableWidget {
    Q_OBJECT

public:
    // What a share cell holds beside its number: the text of its 95 % interval, and how
    // the interval lies against the baseline's share of the same side (+1 wholly above,
    // -1 wholly below, 0 across it or no interval).
    static constexpr int kIntervalRole = Qt::UserRole + 1;
    static constexpr int kVerdictRole = Qt::UserRole + 2;

    explicit ScoreTable(QWidget* parent = nullptr);

    // Shows a copy of `board`; null empties the table.
    void show_board(const Scoreboard* board);

private:
    void fill();

    std::optional<Scoreboard> board_;
};
