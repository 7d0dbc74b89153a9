#include "ui/engine_events.h"

EngineEvents& engine_events() {
    static EngineEvents* const events = new EngineEvents;  // outlives every widget connected to it
    return *events;
}
