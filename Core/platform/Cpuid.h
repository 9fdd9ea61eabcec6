// The processor identification probe.
#pragma once

#include <cstdint>

namespace qv {

// Non-zero when the processor has the CPUID instruction.
std::int32_t CpuidAvailable();
// Executes CPUID with `leaf`; EAX and EDX. Both 0 without the instruction.
void Cpuid(std::uint32_t leaf, std::uint32_t* eax, std::uint32_t* edx);

}  // namespace qv
