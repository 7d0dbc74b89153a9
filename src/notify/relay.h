#pragma once
// The relay channel: one notification through the Lumora server.

#include <string>

// POSTs the form fields id, text and code (in that order) to
// <lumora base url>/api/data/send_notification. The answer is not examined; a
// failure to reach the server throws (HttpError) to the caller.
void send_notification(const std::string& text, const std::string& connect_id, const std::string& service_code);
