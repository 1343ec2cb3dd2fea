/*
 * Keeps the process-wide backend and the stack of output handlers, and does the linear searches
 * through options and port fields. The backend pointer and the stack top are function-local
 * statics, each behind its own mutex. Text given to mame_output goes to the top handler alone and
 * moves further down only when that handler calls chainOutput.
 */
#include "mame-host/MAMEMachine.h"

#include <mutex>

namespace vestari::mame {

// The pointer refers into the vector, so a later set that appends an option can invalidate it.
const MAMEOption* MAMEOptions::find(std::string_view name) const {
    for (const auto& option : values)
        if (option.name == name) return &option;
    return nullptr;
}

// The last call wins: the new priority is stored without being compared with the old one.
void MAMEOptions::set(std::string name, std::string value, int priority) {
    for (auto& option : values)
        if (option.name == name) {
            option.value = std::move(value);
            option.priority = priority;
            return;
        }
    values.push_back({std::move(name), std::move(value), priority});
}

// A zero mask matches nothing and gives null.
MAMEInputField* MAMEInputPort::field(std::uint32_t mask) {
    for (auto& f : fields)
        if ((f.mask & mask) != 0 && f.enabled()) return &f;
    return nullptr;
}

namespace {
std::mutex& backendMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<MAMEMachineBackend>& backendSlot() {
    static std::shared_ptr<MAMEMachineBackend> slot;
    return slot;
}
std::mutex& outputMutex() {
    static std::mutex m;
    return m;
}
MAMEOutputHandler*& outputTop() {
    static MAMEOutputHandler* top = nullptr;
    return top;
}
} // namespace

void set_mame_machine_backend(std::shared_ptr<MAMEMachineBackend> backend) {
    std::lock_guard lock(backendMutex());
    backendSlot() = std::move(backend);
}

std::shared_ptr<MAMEMachineBackend> mame_machine_backend() {
    // The caller's copy keeps the backend alive even if another one is installed meanwhile.
    std::lock_guard lock(backendMutex());
    return backendSlot();
}

void MAMEOutputHandler::chainOutput(MAMEOutputChannel channel, const std::string& text) {
    if (next) next->output(channel, text);
}

void mame_output_push(MAMEOutputHandler* handler) {
    std::lock_guard lock(outputMutex());
    handler->next = outputTop();
    outputTop() = handler;
}

void mame_output_pop(MAMEOutputHandler* handler) {
    std::lock_guard lock(outputMutex());
    // Only the top handler is unlinked, so handlers must be popped in the reverse order of their
    // pushes.
    if (outputTop() == handler) outputTop() = handler->next;
    handler->next = nullptr;
}

void mame_output(MAMEOutputChannel channel, const std::string& text) {
    MAMEOutputHandler* top;
    {
        // The lock is dropped before the handler runs, so a handler may itself print, push or pop
        // without deadlocking on this non-recursive mutex.
        std::lock_guard lock(outputMutex());
        top = outputTop();
    }
    if (top) top->output(channel, text);
}

} // namespace vestari::mame
