/*
 * Tries steps in the order they were appended; a nameless one reports "step", as canHandle() would
 * take an empty name for no step.
 */
#include "input/EscapeChain.h"

namespace vestari {

std::string EscapeChain::activeStep() const {
    for (const auto& step : steps_) {
        if (step.applies && step.applies()) return step.name.empty() ? std::string("step") : step.name;
    }
    return {};
}

bool EscapeChain::handle() {
    for (const auto& step : steps_) {
        if (step.applies && step.applies()) {
            // A step without an action still takes Escape.
            if (step.action) step.action();
            return true;
        }
    }
    return false;
}

} // namespace vestari
