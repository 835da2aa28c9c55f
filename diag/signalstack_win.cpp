/*
 * Both members do nothing here, since Windows has no alternate signal stack.
 */
#include "signalstack.h"

namespace diag {

AlternateSignalStack::AlternateSignalStack() = default;

AlternateSignalStack::~AlternateSignalStack() = default;

} // namespace diag
