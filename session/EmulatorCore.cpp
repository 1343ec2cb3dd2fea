/*
 * Makes save states opt-in: a core without overrides throws, which saveState() and loadState()
 * report.
 */
#include "session/EmulatorCore.h"

#include "session/NESCoreError.h"

namespace vestari {

Bytes EmulatorCore::serializeState() { throw NESCoreError::invalidSaveState(); }

void EmulatorCore::restoreState(const Bytes& data) {
    (void)data;
    throw NESCoreError::invalidSaveState();
}

} // namespace vestari
