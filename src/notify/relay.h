#pragma once
// The relay channel: one notification through the Lumora server.

#include <string>

#include "notify/channels.h"

// POSTs the form fields id, text and code (in that order) to
// <lumora base url>/api/data/send_notification. Only a 2xx answer counts as delivered;
// no answer or an error status is a failure that may pass (the report is offered again).
DeliveryOutcome send_notification(const std::string& text, const std::string& connect_id,
                                  const std::string& service_code);
