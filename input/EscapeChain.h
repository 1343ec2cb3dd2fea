#pragma once
#include <functional>
#include <string>
#include <vector>

namespace vestari {

// What Escape does in the main window: the first step that applies (an overlay shown, a presentation
// entered) takes it; when none applies, Escape belongs to the rest of the application.
class EscapeChain {
public:
    struct Step {
        std::string name;
        std::function<bool()> applies;
        std::function<void()> action;
    };

    void append(Step step) { steps_.push_back(std::move(step)); }
    // The name of the step that would take Escape now; empty when none.
    std::string activeStep() const;
    bool canHandle() const { return !activeStep().empty(); }
    // Runs the first step that applies; false when none did.
    bool handle();

private:
    std::vector<Step> steps_;
};

} // namespace vestari
