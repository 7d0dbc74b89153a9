#pragma once
// Chart handlers that the main window wires to its buttons.

// "Rescale": fits the chart's axes to the data shown.
void on_click_rescale();
