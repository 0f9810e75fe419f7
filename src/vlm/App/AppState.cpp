/*
 * Returns the process-wide AppState, a function-local static created on first call.
 */
#include "vlm/App/AppState.h"

AppState *AppState::instance()
{
    static AppState state;
    return &state;
}
