#pragma once
// Answers the system's own message boxes that this process shows (Windows), for tests
// that run start-up or a job up to its box. Where the system has none, nothing is open.

#include <optional>
#include <string>
#include <vector>

// The texts of this process's open native message boxes, each of which is then
// answered with OK.
std::vector<std::string> answer_native_message_boxes();

// This process's open native message boxes' texts, left open.
std::vector<std::string> open_native_message_boxes();

// Closes this process's open native message boxes as Cancel would.
void cancel_native_message_boxes();
