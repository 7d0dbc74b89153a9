/*
 * Posts one notification to the relay as a form and turns the answer into a delivery outcome. It
 * never answers Refused: a failed request and an error status both come back as a retry.
 */
#include "notify/relay.h"

#include "core/installation.h"
#include "market/http_client.h"

DeliveryOutcome send_notification(const std::string& text, const std::string& connect_id,
                                  const std::string& service_code) {
    register_secret(service_code);  // a credential: keep it out of any failure text
    HttpResponse answer;
    // Creating the client is inside the try as well, so its failure also becomes a retry.
    try {
        HttpClient client;
        answer = client.post_form(installation()->lumora_base_url + "/api/data/send_notification",
                                  {{"id", connect_id}, {"text", text}, {"code", service_code}});
    } catch (const std::exception& e) {
        return DeliveryOutcome::retry("The notification relay could not be reached: " + redact(e.what()));
    }
    // 204 counts as delivered; 302 or 401 does not.
    if (answer.status >= 200 && answer.status < 300) return DeliveryOutcome::delivered();
    return DeliveryOutcome::retry("The notification relay answered HTTP " + std::to_string(answer.status) +
                                  ": the notification was not taken");
}
