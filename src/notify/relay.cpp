#include "notify/relay.h"

#include "core/installation.h"
#include "market/http_client.h"

void send_notification(const std::string& text, const std::string& connect_id, const std::string& service_code) {
    register_secret(service_code);  // a credential: keep it out of any failure text
    HttpClient client;
    client.post_form(installation()->lumora_base_url + "/api/data/send_notification",
                     {{"id", connect_id}, {"text", text}, {"code", service_code}});
}
